#pragma once

#include <QJsonObject>
#include <QString>

namespace velarix::webdriver {

// Locator strategies of the W3C protocol. An id lookup is sent as a CSS attribute selector,
// so ids with colons ("frmPrincipal:tablaCompRecibidos_data") work.
struct By {
    enum class Kind { Id, XPath, Css, TagName };
    Kind kind;
    QString value;

    static By id(const QString& v) { return {Kind::Id, v}; }
    static By xpath(const QString& v) { return {Kind::XPath, v}; }
    static By css(const QString& v) { return {Kind::Css, v}; }
    static By tag(const QString& v) { return {Kind::TagName, v}; }

    // The {"using", "value"} body of a find command.
    QJsonObject to_json() const;
};

} // namespace velarix::webdriver
