#include "webdriver/By.h"

namespace velarix::webdriver {

namespace {

// A CSS string literal: backslashes and quotes escaped, line breaks as code points.
QString css_string(const QString& v)
{
    QString out;
    out.reserve(v.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : v) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\a ");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\d ");
        } else if (c == QChar(0)) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

QJsonObject By::to_json() const
{
    QString using_;
    QString v = value;
    switch (kind) {
    case Kind::Id:
        using_ = QStringLiteral("css selector");
        v = QStringLiteral("[id=%1]").arg(css_string(value));
        break;
    case Kind::XPath: using_ = QStringLiteral("xpath"); break;
    case Kind::Css: using_ = QStringLiteral("css selector"); break;
    case Kind::TagName: using_ = QStringLiteral("tag name"); break;
    }
    return QJsonObject{{QStringLiteral("using"), using_}, {QStringLiteral("value"), v}};
}

} // namespace velarix::webdriver
