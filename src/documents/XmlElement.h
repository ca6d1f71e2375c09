#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velarix::documents {

// A small read-only element tree: the portal's files are a few kilobytes, and a tree lets every
// reader ask for paths without caring about the order the issuer wrote them in.
struct XmlElement {
    QString name; // local name: prefixes such as "ds:" are dropped
    QString text; // the element's own text (CDATA included), trimmed
    std::vector<XmlElement> children;
    std::vector<std::pair<QString, QString>> attributes;

    QString attribute(QStringView attribute_name) const;

    const XmlElement* child(QStringView child_name) const;
    // "a/b/c" below this element; nullptr when any step is missing.
    const XmlElement* find(QStringView path) const;
    // Text at a path, empty when missing.
    QString text_at(QStringView path) const;
    // Every element at a path whose last step may repeat ("impuestos/impuesto").
    std::vector<const XmlElement*> all(QStringView path) const;
    // Every descendant with that name, in document order.
    void collect(QStringView descendant_name, std::vector<const XmlElement*>& out) const;
};

struct XmlParse {
    std::optional<XmlElement> root;
    bool premature_end = false; // the text stops before the document closes
    qint64 error_line = 0;
};

// Well-formedness as Qt Core's stream reader sees it, and the tree when it holds.
XmlParse parse_xml(const QByteArray& bytes);

} // namespace velarix::documents
