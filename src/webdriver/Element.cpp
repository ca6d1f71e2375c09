/*
 * Turns calls on one page element into W3C WebDriver commands, sent through the Session that the
 * element shares. The element's id goes into an /element/... path, and the JSON answer comes back
 * as text, as a raw value or as new Elements on the same session. Nothing read is kept here, so a
 * second read sends a second command.
 */
#include "webdriver/Element.h"

#include "webdriver/Errors.h"
#include "webdriver/Session.h"

#include <QUrl>

namespace velarix::webdriver {

namespace {

const QLatin1String kElementKey("element-6066-11e4-a52e-4f735466cecf");

// Encodes everything but letters, digits, "-", ".", "_" and "~", so a "/" in an id or name becomes
// "%2F" and cannot add a path segment.
QString path_part(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

} // namespace

QString Element::id_in(const QJsonValue& v)
{
    if (!v.isObject())
        return {};
    // A missing key yields an undefined value, which is not a string and so ends as the empty id
    // too.
    const QJsonValue id = v.toObject().value(kElementKey);
    return id.isString() ? id.toString() : QString();
}

QString Element::required_id_in(const QJsonValue& v)
{
    const QString id = id_in(v);
    if (id.isEmpty())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("answer is not an element reference"));
    return id;
}

Element::Element(std::shared_ptr<Session> session, QString id)
    : m_session(std::move(session))
    , m_id(std::move(id))
{
}

QString Element::text() const
{
    return m_session->command(QStringLiteral("GET"), QStringLiteral("/element/%1/text").arg(path_part(m_id))).toString();
}

QString Element::attribute(const QString& name) const
{
    // Both parts go in through one arg() call. Chained calls would search the already inserted id
    // again and could take the "%2" of an encoded "%2F" for a placeholder.
    const QJsonValue v = m_session->command(
        QStringLiteral("GET"), QStringLiteral("/element/%1/attribute/%2").arg(path_part(m_id), path_part(name)));
    if (v.isNull() || v.isUndefined())
        return QString();
    // An attribute that is present but empty must come back non-null, because a null QString tells
    // the caller that it is absent.
    if (v.isString())
        return v.toString().isNull() ? QStringLiteral("") : v.toString();
    return v.toVariant().toString();
}

QJsonValue Element::property(const QString& name) const
{
    return m_session->command(QStringLiteral("GET"),
                              QStringLiteral("/element/%1/property/%2").arg(path_part(m_id), path_part(name)));
}

QString Element::outer_html() const
{
    return property(QStringLiteral("outerHTML")).toString();
}

QString Element::tag_name() const
{
    return m_session->command(QStringLiteral("GET"), QStringLiteral("/element/%1/name").arg(path_part(m_id))).toString();
}

void Element::click() const
{
    // The command has no parameters, but a WebDriver POST still needs a JSON object as its body.
    m_session->command(QStringLiteral("POST"), QStringLiteral("/element/%1/click").arg(path_part(m_id)), QJsonObject{});
}

Element Element::find_element(const By& by) const
{
    const QJsonValue v =
        m_session->command(QStringLiteral("POST"), QStringLiteral("/element/%1/element").arg(path_part(m_id)), by.to_json());
    return Element(m_session, required_id_in(v));
}

std::vector<Element> Element::find_elements(const By& by) const
{
    const QJsonValue v =
        m_session->command(QStringLiteral("POST"), QStringLiteral("/element/%1/elements").arg(path_part(m_id)), by.to_json());
    // An empty list is a valid answer meaning no match; anything that is not a list is treated as
    // a broken answer.
    if (!v.isArray())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("find elements answer is not a list"));
    return m_session->as_elements(v);
}

QJsonObject Element::to_json() const
{
    return QJsonObject{{kElementKey, m_id}};
}

} // namespace velarix::webdriver
