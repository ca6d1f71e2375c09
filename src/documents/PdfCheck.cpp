/*
 * Judges a PDF from its raw bytes: whether it is whole, whether it is really an HTML page, and
 * which access keys its pages show. For the keys, the file is cut into streams, the ones that can
 * hold page text are inflated when needed, a small scanner turns drawing operators into plain
 * lines, and runs of 49 digits in those lines are validated. The comparison with a row's key
 * builds on that result and turns to the file name when the content gives no key. No state
 * outlives a call except the compiled digit pattern.
 */
#include "documents/PdfCheck.h"

#include "documents/AccessKey.h"

#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

#include <optional>
#include <vector>

namespace velarix::documents {

namespace {

// Both completeness checks look for the end marker in this many final bytes, so a little trailing
// data after "%%EOF" is tolerated.
constexpr qint64 TAIL = 1024;
// A page's content is a few kilobytes; a bomb stream is cut off here.
constexpr qsizetype MAX_INFLATED = 32 * 1024 * 1024;
// Must agree with the 49 written inside the pattern in keys_in; changing one alone would leave no
// key accepted.
constexpr int KEY_DIGITS = 49;

// Inflates zlib data in 16 KB rounds. Gives nullopt when nothing came out and the stream did not
// end properly; a valid stream of zero bytes gives an empty array instead.
std::optional<QByteArray> inflate_stream(const QByteArray& data)
{
    // Zeroed fields make zlib use its default allocators and must be set before inflateInit.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char buf[16384];
    int rc = Z_OK;
    // The cap is tested before each round, so the result can pass MAX_INFLATED by less than one
    // buffer.
    while (rc == Z_OK && out.size() < MAX_INFLATED) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // stream ends without its end marker: keep what came
    }
    inflateEnd(&zs);
    if (out.isEmpty() && rc != Z_STREAM_END)
        return std::nullopt;
    return out; // a damaged stream still gives the text before the damage
}

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c)
{
    return is_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
        || c == '/' || c == '%';
}

// Returns -1 for anything that is not a hex digit, which lets hex() skip white space inside a
// string.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The shown text of one content stream: strings in drawing order, with a line break wherever
// the generator moved to another line, so digits drawn piece by piece on one line join again.
class ContentText {
public:
    // Keeps a reference, not a copy: the content must outlive this object.
    explicit ContentText(const QByteArray& c) : s(c) {}

    QByteArray run()
    {
        while (i < s.size()) {
            const char c = s[i];
            // Skipping array brackets joins the pieces of one text array: "[(12) -5 (34)] TJ"
            // yields "1234", while -5 lands in operands and is dropped at TJ.
            if (is_space(c) || c == '[' || c == ']' || c == '{' || c == '}') {
                ++i;
            } else if (c == '%') {
                while (i < s.size() && s[i] != '\n' && s[i] != '\r')
                    ++i;
            } else if (c == '(') {
                literal();
            } else if (c == '<') {
                // "<<" opens a dictionary, so both characters are passed over; otherwise its
                // contents would be read as hex digits.
                if (i + 1 < s.size() && s[i + 1] == '<')
                    i += 2;
                else
                    hex();
            } else if (c == '>') {
                ++i;
            } else {
                token();
            }
        }
        return out;
    }

private:
    void text(char c)
    {
        if (c != '\0') // two-byte codes of plain characters carry a zero high byte
            out += c;
    }
    // Repeated moves collapse into one break. The break matters to keys_in: it stops digits of two
    // lines from fusing into one longer run.
    void new_line()
    {
        if (!out.endsWith('\n'))
            out += '\n';
    }

    // Reads a "(...)" string from its opening parenthesis to the matching one, resolving escapes.
    // An unterminated string ends with the data.
    void literal()
    {
        // Counts nested parentheses, which belong to the text: in "(a(b)c)" the first ")" finds
        // depth 1 and is kept, the second finds 0 and closes the string.
        int depth = 0;
        ++i;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '\\' && i < s.size()) {
                const char e = s[i++];
                switch (e) {
                case 'n': text('\n'); break;
                case 'r': text('\r'); break;
                case 't': text('\t'); break;
                case 'b': text('\b'); break;
                case 'f': text('\f'); break;
                case '\r':
                    if (i < s.size() && s[i] == '\n')
                        ++i;
                    break; // a line continuation
                case '\n':
                    break;
                default:
                    // An octal code has one to three digits: "\061" goes 0, 6, 49, which is the
                    // character '1'.
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                            v = v * 8 + (s[i++] - '0');
                        text(char(v & 0xff));
                    } else {
                        text(e);
                    }
                }
            } else if (c == '(') {
                ++depth;
                text(c);
            } else if (c == ')') {
                if (depth-- == 0)
                    return;
                text(c);
            } else {
                text(c);
            }
        }
    }

    // Pairs hex digits into bytes: "<0031>" gives a zero byte, which text() drops, and then '1'.
    void hex()
    {
        ++i;
        int high = -1;
        while (i < s.size() && s[i] != '>') {
            const int v = hex_value(s[i++]);
            if (v < 0)
                continue;
            if (high < 0) {
                high = v;
            } else {
                text(char(high * 16 + v));
                high = -1;
            }
        }
        // A missing last digit counts as zero, so "<313>" reads as 31 30, the text "10".
        if (high >= 0)
            text(char(high * 16));
        ++i;
    }

    // Reads a number, name or operator. Numbers pile up in operands until an operator uses them;
    // names and operators then empty the list, so no operand leaks into the next instruction.
    void token()
    {
        const qsizetype start = i;
        if (s[i] == '/')
            ++i;
        while (i < s.size() && !is_delimiter(s[i]))
            ++i;
        if (i == start) { // a stray delimiter
            // Stepping over it is what keeps run() moving; a lone ")" would otherwise be met again
            // forever.
            ++i;
            return;
        }
        const QByteArray t = s.mid(start, i - start);
        bool number = false;
        const double v = t.toDouble(&number);
        if (number) {
            operands.push_back(v);
            return;
        }
        if (t.startsWith('/')) {
            operands.clear();
            return;
        }
        operator_(t);
        operands.clear();
    }

    void operator_(const QByteArray& op)
    {
        if (op == "BT" || op == "ET" || op == "T*" || op == "'" || op == "\"") {
            new_line();
        } else if ((op == "Td" || op == "TD") && operands.size() >= 2) {
            // The last operand is the vertical shift: "10 0 Td" stays on the line, "0 -12 Td"
            // starts a new one.
            if (operands[operands.size() - 1] != 0)
                new_line();
        } else if (op == "Tm" && operands.size() >= 6) {
            // The sixth matrix value is the vertical position. It is absolute, so it is compared
            // with that of the previous Tm; an equal value keeps digits placed one by one on the
            // same line.
            const double y = operands[operands.size() - 1];
            if (!last_y || *last_y != y)
                new_line();
            last_y = y;
        }
    }

    const QByteArray& s;
    qsizetype i = 0;
    QByteArray out;
    std::vector<double> operands;
    std::optional<double> last_y;
};

// Each stream's dictionary and raw data.
struct Stream {
    QByteArray dict, data;
};

// Finds streams by searching for their keywords, without using the cross-reference table or the
// declared length. A stream with no "endstream" ends the search, and those already found are
// returned.
std::vector<Stream> streams_of(const QByteArray& pdf)
{
    std::vector<Stream> out;
    qsizetype pos = 0;
    while ((pos = pdf.indexOf("stream", pos)) >= 0) {
        const qsizetype kw = pos;
        pos += 6;
        // This match is the tail of an "endstream", not the start of a stream.
        if (kw >= 3 && pdf.mid(kw - 3, 3) == "end")
            continue;
        qsizetype start = pos;
        if (start < pdf.size() && pdf[start] == '\r')
            ++start;
        if (start < pdf.size() && pdf[start] == '\n')
            ++start;
        else if (start == pos)
            continue; // "stream" inside some other word
        const qsizetype end = pdf.indexOf("endstream", start);
        if (end < 0)
            break;
        // The nearest "obj" before the keyword opens the object that owns the stream, so the text
        // between them holds its dictionary.
        const qsizetype obj = pdf.lastIndexOf("obj", kw);
        Stream st;
        st.dict = pdf.mid(obj < 0 ? 0 : obj, kw - (obj < 0 ? 0 : obj));
        qsizetype len = end - start;
        // Drops the line end before "endstream". Compressed data that happens to end in such a
        // byte loses it too, which inflate_stream bears because it keeps the output of a stream
        // cut short.
        while (len > 0 && (pdf[start + len - 1] == '\n' || pdf[start + len - 1] == '\r'))
            --len;
        st.data = pdf.mid(start, len);
        out.push_back(std::move(st));
        pos = end + 9;
    }
    return out;
}

// Appends to out without duplicates, so one list can gather keys over several streams in order of
// first appearance.
void keys_in(const QString& text, QStringList& out)
{
    // The lookarounds demand exactly 49 digits: a run of 50 gives no match rather than a key cut
    // from its middle.
    static const QRegularExpression run(QStringLiteral("(?<!\\d)\\d{49}(?!\\d)"));
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const QString k = it.next().captured(0);
        if (k.size() == KEY_DIGITS && AccessKey::is_valid(k) && !out.contains(k))
            out << k;
    }
}

} // namespace

bool pdf_is_complete(const QByteArray& bytes)
{
    return bytes.startsWith("%PDF-") && bytes.right(TAIL).contains("%%EOF");
}

bool pdf_file_is_complete(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(5);
    const qint64 size = f.size();
    if (head != "%PDF-")
        return false;
    // A file of 1500 bytes is read from offset 476. One of at most 1024 bytes is not repositioned,
    // and reading goes on after the five header bytes.
    if (size > TAIL && !f.seek(size - TAIL))
        return false;
    return f.readAll().contains("%%EOF");
}

QString pdf_incomplete_message()
{
    return QStringLiteral("El PDF descargado está incompleto.");
}

bool looks_like_html(const QByteArray& head)
{
    QByteArray h = head.left(1024).trimmed().toLower();
    // A UTF-8 byte order mark would hide the opening tag; white space may follow it, hence the
    // second trim.
    if (h.startsWith("\xef\xbb\xbf"))
        h = h.mid(3).trimmed();
    return h.startsWith("<!doctype html") || h.startsWith("<html") || h.startsWith("<head") || h.startsWith("<body")
        || (h.startsWith("<") && h.contains("<html"));
}

QString pdf_html_message()
{
    return QStringLiteral("El PDF descargado no es un PDF (es una página HTML).");
}

QStringList pdf_access_keys(const QByteArray& pdf)
{
    QStringList keys;
    for (const Stream& st : streams_of(pdf)) {
        // Pictures, cross-reference data and packed objects are not page content, and digits found
        // by chance in them must not count as keys.
        if (st.dict.contains("/Image") || st.dict.contains("/XRef") || st.dict.contains("/ObjStm"))
            continue;
        QByteArray content;
        if (st.dict.contains("/Filter")) {
            // Only Flate alone: any other filter leaves the text unread.
            const QByteArray rest = st.dict.mid(st.dict.indexOf("/Filter") + 7).trimmed();
            if (!(rest.startsWith("/FlateDecode") || rest.startsWith("[/FlateDecode]")
                  || rest.startsWith("[ /FlateDecode ]")))
                continue;
            const auto inflated = inflate_stream(st.data);
            if (!inflated)
                continue;
            content = *inflated;
        } else {
            content = st.data;
        }
        // Text is drawn between BT and ET, so a stream without "BT" is not worth scanning.
        if (!content.contains("BT"))
            continue;
        // Latin-1 maps each byte to one character, so odd bytes near the digits cannot upset the
        // decoding.
        keys_in(QString::fromLatin1(ContentText(content).run()), keys);
    }
    return keys;
}

QStringList access_keys_in_name(const QString& file_name)
{
    QStringList keys;
    keys_in(file_name, keys);
    return keys;
}

// An empty result is no proof of a match: it also comes back when row_key is invalid or no key was
// found at all.
QString pdf_other_document_key(const QString& file_name, const QByteArray& pdf, const QString& row_key)
{
    if (!AccessKey::is_valid(row_key))
        return {};
    // A name is what the server chose to call the file; the page's own text is the document.
    QStringList found = pdf_access_keys(pdf);
    if (found.isEmpty())
        found = access_keys_in_name(file_name);
    // One matching key is enough, since a page may show others too: with keys A and B and row B
    // the result is empty; with row C it is A.
    return found.isEmpty() || found.contains(row_key) ? QString() : found.first();
}

QString pdf_other_document_message(const QString& clave)
{
    return QStringLiteral("El PDF descargado es de otro comprobante (%1).").arg(clave);
}

} // namespace velarix::documents
