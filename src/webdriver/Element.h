#pragma once

#include "webdriver/By.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <vector>

namespace velarix::webdriver {

class Session;

// A live element reference; it keeps its session alive.
class Element {
public:
    Element(std::shared_ptr<Session> session, QString id);

    const QString& id() const { return m_id; }
    Session& session() const { return *m_session; }

    QString text() const;
    // Null QString when the attribute is absent.
    QString attribute(const QString& name) const;
    QJsonValue property(const QString& name) const;
    QString outer_html() const;
    QString tag_name() const;
    void click() const;

    Element find_element(const By& by) const;
    std::vector<Element> find_elements(const By& by) const;

    // The W3C wire form {"element-6066-11e4-a52e-4f735466cecf": id}, used as a script argument.
    QJsonObject to_json() const;

    // The id in a wire form, or empty when the value is not one.
    static QString id_in(const QJsonValue& v);
    // The same for an answer that must be one (TransportError otherwise).
    static QString required_id_in(const QJsonValue& v);

    bool operator==(const Element& o) const { return m_id == o.m_id; }

private:
    std::shared_ptr<Session> m_session;
    QString m_id;
};

} // namespace velarix::webdriver
