/*
 * Decides whether downloaded bytes are an authorised document and unwraps them into one
 * AuthorizedXml. check_xml() parses the bytes, read_shape() recognises the root and picks the
 * authorisation, read_authorization() tests its state and extracts the signed document, and
 * check_key() compares the keys. These steps fill the same AuthorizedXml in turn, so check_key()
 * has to run last: it reads the document and the authorisation number stored before it. A step
 * returns nothing to let the check go on, or a Spanish clause that ends it and becomes the motivo.
 */
#include "documents/XmlCheck.h"

#include "documents/AccessKey.h"
#include "documents/DocumentType.h"

#include <QRegularExpression>

namespace velarix::documents {

namespace {

XmlCheckResult fail(const QString& motivo)
{
    XmlCheckResult r;
    r.motivo = motivo;
    return r;
}

bool looks_like_html(const QByteArray& bytes)
{
    // Only the first 512 bytes are searched. The contains() test also finds an <html tag that
    // follows a comment or a declaration, and lower-casing makes <HTML> match too.
    const QByteArray head = bytes.left(512).trimmed().toLower();
    return head.startsWith("<!doctype html") || head.startsWith("<html") || head.contains("<html");
}

QString parse_failure(const QByteArray& bytes, const XmlParse& p, const QString& what)
{
    // The likeliest plain causes are tested before the parser's own error, so an HTML page is
    // named as such and not as a syntax error on some line. Any value of what other than "archivo"
    // gets the wording for the inner document.
    if (bytes.trimmed().isEmpty())
        return what == QLatin1String("archivo") ? QStringLiteral("el archivo está vacío")
                                                 : QStringLiteral("el comprobante que contiene está vacío");
    if (looks_like_html(bytes))
        return what == QLatin1String("archivo") ? QStringLiteral("es una página HTML, no un XML")
                                                 : QStringLiteral("el comprobante que contiene es una página HTML");
    if (p.premature_end)
        return what == QLatin1String("archivo") ? QStringLiteral("el archivo está incompleto (termina antes de cerrar el documento)")
                                                 : QStringLiteral("el comprobante que contiene está incompleto");
    return QStringLiteral("%1 no es un XML bien formado (error en la línea %2)")
        .arg(what == QLatin1String("archivo") ? QStringLiteral("el archivo") : QStringLiteral("el comprobante que contiene"))
        .arg(p.error_line);
}

// The signed document inside a wrapper is text; a declaration naming another encoding would lie
// about the bytes handed over, so it is dropped.
QByteArray inner_bytes(QString text)
{
    // Without a declaration a parser assumes UTF-8, which is what toUtf8() produces: a text
    // declared ISO-8859-1 would otherwise be decoded with the wrong table.
    static const QRegularExpression decl(QStringLiteral("^\\s*<\\?xml[^>]*\\?>"));
    text.remove(decl);
    return text.toUtf8();
}

bool has_signature(const XmlElement& root)
{
    // Names are stored without prefix, so "ds:Signature" matches too. Only a direct child of the
    // root counts, and only its presence is tested.
    return root.child(u"Signature") != nullptr;
}

} // namespace

QString XmlCheckResult::message() const
{
    return QStringLiteral("El XML descargado no es un comprobante autorizado: %1.").arg(motivo);
}

QDateTime parse_authorization_date(const QString& text)
{
    const QString t = text.trimmed();
    // Nineteen characters hold the date and time and cut off the rest: "2024-03-05T10:20:30-05:00"
    // is read as 10:20:30, with the offset dropped and no conversion.
    QDateTime dt = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (dt.isValid())
        return dt;
    dt = QDateTime::fromString(t.left(19), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (dt.isValid())
        return dt;
    // A text whose time could not be read still gives its day, at midnight: "05/03/2024 9:15"
    // fails both full formats and ends as 5 March 2024, 00:00.
    const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    const QDate d2 = QDate::fromString(t.left(10), QStringLiteral("dd/MM/yyyy"));
    return d2.isValid() ? QDateTime(d2, QTime(0, 0)) : QDateTime();
}

namespace {

// The file's shape from its root element, and the authorisation it carries (none for a signed
// document alone). The reason it is refused, or nothing.
std::optional<QString> read_shape(const XmlElement& root, AuthorizedXml& out, const XmlElement*& autorizacion)
{
    if (root.name == QLatin1String("autorizacion")) {
        out.shape = XmlShape::Autorizacion;
        autorizacion = &root;
    } else if (root.name == QLatin1String("RespuestaAutorizacionComprobante")) {
        out.shape = XmlShape::Respuesta;
        const auto list = root.all(u"autorizaciones/autorizacion");
        if (list.empty())
            return QStringLiteral("la respuesta del SRI no contiene ninguna autorización");
        // A key asked for again lists earlier refusals beside the authorisation.
        autorizacion = list.front();
        // The first authorised entry wins. When there is none, the front entry stays chosen, so
        // that read_authorization() can give its state as the reason for the refusal.
        for (const XmlElement* a : list)
            if (a->text_at(u"estado").toUpper() == QLatin1String("AUTORIZADO")) {
                autorizacion = a;
                break;
            }
    } else if (type_for_root(root.name) != DocumentType::Desconocido) {
        // autorizacion stays null in this branch, which tells check_xml() to take the root itself
        // as the document and to skip the state and number checks.
        out.shape = XmlShape::Firmado;
        if (!has_signature(root))
            return QStringLiteral("es un comprobante «%1» sin firma ni autorización").arg(root.name);
    } else if (root.name.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0) {
        // Reached by a page that is well-formed XML; a page that fails to parse is recognised in
        // parse_failure().
        return QStringLiteral("es una página HTML, no un XML");
    } else {
        return QStringLiteral("no tiene la forma de un comprobante autorizado (elemento raíz «%1»)").arg(root.name);
    }
    return std::nullopt;
}

// The signed document inside the authorisation, as text or as elements.
std::optional<QString> read_authorized_document(const XmlElement& autorizacion, AuthorizedXml& out)
{
    const XmlElement* comprobante = autorizacion.child(u"comprobante");
    // A comprobante with nested elements has no text of its own, so empty text is a refusal only
    // when it does not hold exactly one child of a known type.
    if (!comprobante || comprobante->text.isEmpty()) {
        // Some answers nest the signed document as elements rather than text.
        if (comprobante && comprobante->children.size() == 1
            && type_for_root(comprobante->children.front().name) != DocumentType::Desconocido) {
            out.document = comprobante->children.front();
            return std::nullopt;
        }
        return QStringLiteral("la autorización no contiene el comprobante");
    }
    // The text is a whole XML document of its own, already unescaped by the outer parse, so it
    // needs a second parse.
    const QByteArray inner = inner_bytes(comprobante->text);
    XmlParse parsed = parse_xml(inner);
    if (!parsed.root)
        return parse_failure(inner, parsed, QStringLiteral("comprobante"));
    out.document = std::move(*parsed.root);
    return std::nullopt;
}

std::optional<QString> read_authorization(const XmlElement& autorizacion, AuthorizedXml& out)
{
    // Stored before any test, because check_xml() reads estado after a refusal to tell a declared
    // state from a broken file.
    out.estado = autorizacion.text_at(u"estado");
    if (out.estado.isEmpty())
        return QStringLiteral("no indica su estado de autorización");
    if (out.estado.toUpper() != QLatin1String("AUTORIZADO"))
        return QStringLiteral("su estado es «%1»").arg(out.estado);
    out.numero_autorizacion = autorizacion.text_at(u"numeroAutorizacion");
    out.fecha_autorizacion = parse_authorization_date(autorizacion.text_at(u"fechaAutorizacion"));
    if (auto no = read_authorized_document(autorizacion, out))
        return no;
    // Needed for a document that came as text, whose root has not been compared with the known
    // types yet.
    if (type_for_root(out.document.name) == DocumentType::Desconocido)
        return QStringLiteral("contiene un comprobante de tipo desconocido («%1»)").arg(out.document.name);
    return std::nullopt;
}

// The document's access key against the row's, and the authorisation number against the key.
std::optional<QString> check_key(AuthorizedXml& out, const QString& expected_key, bool authorized)
{
    out.clave_acceso = out.document.text_at(u"infoTributaria/claveAcceso");
    if (out.clave_acceso.isEmpty())
        return QStringLiteral("el comprobante no contiene clave de acceso");
    // The comparison comes before the check digit, so a file belonging to another row is reported
    // as such. An empty expected_key skips only this test; the key must still be valid.
    if (!expected_key.isEmpty() && out.clave_acceso != expected_key)
        return QStringLiteral("su clave de acceso (%1) no es la esperada (%2)").arg(out.clave_acceso, expected_key);
    if (!AccessKey::is_valid(out.clave_acceso))
        return QStringLiteral("su clave de acceso (%1) no tiene un dígito verificador válido").arg(out.clave_acceso);
    if (authorized) {
        static const QRegularExpression digits37(QStringLiteral("^\\d{37}$"));
        // Two forms are accepted: the number repeats the access key, or it consists of exactly 37
        // digits. An empty number fails both and is shown as "vacío".
        if (out.numero_autorizacion != out.clave_acceso && !digits37.match(out.numero_autorizacion).hasMatch())
            return QStringLiteral("su número de autorización (%1) no es la clave de acceso ni un número de 37 dígitos")
                .arg(out.numero_autorizacion.isEmpty() ? QStringLiteral("vacío") : out.numero_autorizacion);
    }
    return std::nullopt;
}

} // namespace

XmlCheckResult check_xml(const QByteArray& bytes, const QString& expected_key)
{
    XmlParse outer = parse_xml(bytes);
    if (!outer.root)
        return fail(parse_failure(bytes, outer, QStringLiteral("archivo")));

    AuthorizedXml out;
    const XmlElement* autorizacion = nullptr;
    // root and autorizacion point into the tree owned by outer, which must therefore outlive both
    // and stay unmodified until the checks are done.
    const XmlElement& root = *outer.root;
    if (auto no = read_shape(root, out, autorizacion))
        return fail(*no);
    if (autorizacion) {
        if (auto no = read_authorization(*autorizacion, out)) {
            // "NO AUTORIZADO" sets estado_declarado. A missing state leaves it false, and so does
            // an authorised answer whose inner document is empty or broken, since there the
            // refusal is not about the state.
            XmlCheckResult r = fail(*no);
            // A document the SRI answered with a state of its own, not a broken file.
            r.estado_declarado = !out.estado.isEmpty() && out.estado.toUpper() != QLatin1String("AUTORIZADO");
            return r;
        }
    } else {
        out.document = root;
    }
    if (auto no = check_key(out, expected_key, autorizacion != nullptr))
        return fail(*no);

    XmlCheckResult r;
    r.ok = true;
    // The unwrapped document is handed over only here, so xml has a value exactly when ok is true.
    r.xml = std::move(out);
    return r;
}

} // namespace velarix::documents
