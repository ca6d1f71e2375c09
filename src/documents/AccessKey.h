#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace velarix::documents {

// The 49-digit access key (clave de acceso) and the fields its digits carry.
class AccessKey {
public:
    // Modulo-11 check digit of the first 48 digits; -1 when the text is not 48 digits.
    static int check_digit(QStringView first48);
    // 49 digits whose last one is the check digit of the others.
    static bool is_valid(QStringView key);
    // A key whose check digit holds; nothing otherwise.
    static std::optional<AccessKey> parse(const QString& text);

    const QString& text() const { return m_text; }
    // ddmmyyyy of digits 1-8; invalid when they are no calendar date.
    QDate emission_date() const;
    QString cod_doc() const { return m_text.mid(8, 2); }
    QString issuer_ruc() const { return m_text.mid(10, 13); }
    int environment() const { return m_text[23].digitValue(); }
    QString establishment() const { return m_text.mid(24, 3); }
    QString emission_point() const { return m_text.mid(27, 3); }
    QString sequence() const { return m_text.mid(30, 9); }
    QString numeric_code() const { return m_text.mid(39, 8); }
    int emission_type() const { return m_text[47].digitValue(); }
    // The printed number estab-ptoEmi-secuencial.
    QString number() const;

private:
    explicit AccessKey(QString text) : m_text(std::move(text)) {}
    QString m_text;
};

} // namespace velarix::documents
