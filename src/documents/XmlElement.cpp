/*
 * Builds an element tree from XML bytes and answers path lookups on it. parse_xml() runs the
 * stream reader once, keeping a stack of the elements still open, and returns the tree only when
 * the text parsed without error. child() matches one step by local name, find() chains such steps,
 * and text_at() and all() build on find(). The pointers returned aim into the tree, so they must
 * not outlive it.
 */
#include "documents/XmlElement.h"

#include <QXmlStreamReader>

namespace velarix::documents {

namespace {

QString local_name(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString();
}

} // namespace

const XmlElement* XmlElement::child(QStringView child_name) const
{
    for (const XmlElement& c : children)
        if (c.name == child_name)
            return &c;
    return nullptr;
}

QString XmlElement::attribute(QStringView attribute_name) const
{
    for (const auto& [n, v] : attributes)
        if (n == attribute_name)
            return v;
    return {};
}

const XmlElement* XmlElement::find(QStringView path) const
{
    const XmlElement* at = this;
    // Each step takes the first child of that name and never goes back: if the first "a" lacks
    // "b", "a/b" gives nullptr even when a second "a" has one.
    for (const QStringView step : path.split(QLatin1Char('/'))) {
        at = at->child(step);
        if (!at)
            return nullptr;
    }
    return at;
}

QString XmlElement::text_at(QStringView path) const
{
    const XmlElement* e = find(path);
    return e ? e->text : QString();
}

std::vector<const XmlElement*> XmlElement::all(QStringView path) const
{
    std::vector<const XmlElement*> out;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const XmlElement* parent = slash < 0 ? this : find(path.left(slash));
    if (!parent)
        return out;
    const QStringView last = slash < 0 ? path : path.mid(slash + 1);
    for (const XmlElement& c : parent->children)
        if (c.name == last)
            out.push_back(&c);
    return out;
}

// Appends to out without clearing it, parents before their own descendants; the element itself is
// not tested.
void XmlElement::collect(QStringView descendant_name, std::vector<const XmlElement*>& out) const
{
    for (const XmlElement& c : children) {
        if (c.name == descendant_name)
            out.push_back(&c);
        c.collect(descendant_name, out);
    }
}

XmlParse parse_xml(const QByteArray& bytes)
{
    XmlParse result;
    QXmlStreamReader reader(bytes);
    // Prefixes are matched by hand: a signature's undeclared "ds:" must not make a document unreadable.
    reader.setNamespaceProcessing(false);
    XmlElement root;
    std::vector<XmlElement*> open;
    bool have_root = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            XmlElement e;
            e.name = local_name(reader.qualifiedName());
            for (const QXmlStreamAttribute& a : reader.attributes())
                e.attributes.emplace_back(local_name(a.qualifiedName()), a.value().toString());
            if (open.empty()) {
                root = std::move(e);
                have_root = true;
                open.push_back(&root);
            } else {
                open.back()->children.push_back(std::move(e));
                // The stack's pointers survive growth of these vectors: a sibling is added only
                // after the previous one has closed and left the stack, so no open element sits in
                // the vector that may reallocate.
                open.push_back(&open.back()->children.back());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty()) {
                // Trimmed only on closing, because the text can arrive in several pieces and
                // spaces between them belong to it.
                open.back()->text = open.back()->text.trimmed();
                open.pop_back();
            }
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !have_root) {
        result.premature_end = reader.error() == QXmlStreamReader::PrematureEndOfDocumentError
            || (!reader.hasError() && !have_root && !bytes.trimmed().isEmpty());
        result.error_line = reader.lineNumber();
        // The half-built tree is dropped here, so root stays empty on failure.
        return result;
    }
    result.root = std::move(root);
    return result;
}

} // namespace velarix::documents
