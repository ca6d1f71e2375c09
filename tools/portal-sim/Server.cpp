#include "Server.h"

#include "Documents.h"
#include "Pages.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace velarix::sim {

namespace {

std::string u8(const QString& s)
{
    return s.toStdString();
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Page visits and start page requests are counted here, so a copy from the browser's cache would
// skew the counts; the header makes repeated requests reach the server.
void send_html(httplib::Response& res, const QString& html, int status = 200)
{
    res.status = status;
    res.set_header("Cache-Control", "no-cache, no-store");
    res.set_content(u8(html), "text/html; charset=utf-8");
}

// A value that is not an array is written as an object; anything else, such as null, comes out as
// {}.
void send_json(httplib::Response& res, const QJsonValue& v, int status = 200)
{
    res.status = status;
    res.set_header("Cache-Control", "no-cache, no-store");
    const QByteArray body = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    res.set_content(body.toStdString(), "application/json; charset=utf-8");
}

// bytes must be a multiple of 4, because the buffer is filled in 32-bit words and a remainder
// would stay uninitialized: 16 bytes are 4 words and give 32 hex digits. The digits are lower
// case, which the session cookie pattern relies on.
QString random_hex(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A parameter that is missing, is not a number or does not fit an int gives the fallback, so
// callers see no parse errors.
int int_param(const httplib::Request& req, const char* name, int fallback)
{
    if (!req.has_param(name))
        return fallback;
    bool ok = false;
    const int v = qs(req.get_param_value(name)).toInt(&ok);
    return ok ? v : fallback;
}

// When one token more than this arrives, the oldest is forgotten and a poll for it gets the state
// "unknown".
constexpr size_t MAX_TOKENS = 2000;
// The error panel leads a download's last bytes by this much: the run checks as soon as the file
// is filed, and a loaded machine runs the page's polling late.
constexpr int ERROR_LEAD_MS = 1000;
// What text_downloads answers: neither an XML nor a PDF, nor a page.
constexpr const char* TEXT_DOWNLOAD = "Servicio temporalmente no disponible. Intente mas tarde.\n";

} // namespace

// One instance serves all pool threads. The mutex is not recursive: the functions ending in
// _locked expect it held, while the others that need it take it themselves and would deadlock if
// called with it held.
struct PortalServer::State {
    // What the page learns when it polls for a click: "sending" turns into "done" or "failed".
    // error_due is handed out by one poll and then cleared.
    struct Token {
        int serial = 0;
        QString state = QStringLiteral("sending");
        bool error_due = false;
        bool loop_given = false; // the script loop of its serial was handed to the page
    };

    // Not changed after construction, so handlers read it without the mutex.
    Scenario s;
    httplib::Server http;
    std::thread thread;
    bool started = false;

    mutable std::mutex m;
    // Notified by stop() alone; it ends the waits in sleep_ms early.
    std::condition_variable cv;
    bool stopping = false;
    // A session that ran out stays in here, which is how ran_out() tells it from a request with no
    // session.
    std::set<QString> sessions;
    // Captcha id to the expected sum; an entry is erased at the first attempt that names it.
    std::map<QString, int> captchas;
    // Page number to requests so far, counted across sessions, days and document types alike.
    std::map<int, int> page_visits;
    // Incremented before use, so the first click gets 1 and 0 stays free to mean "no serial" in a
    // Token.
    int last_serial = 0;
    int start_page_requests = 0;
    std::map<int, bool> trusted_by_serial; // with report_trusted: whether the click was the user's own input
    // Inserting into a std::map leaves existing elements where they are, so references from
    // listing() stay valid after the mutex is released.
    std::map<std::pair<int, int>, std::vector<int>> listings; // by (day, type); never removed
    std::map<QString, Token> tokens;
    // The keys of tokens in order of arrival, so that the oldest can be dropped; both must be
    // changed together.
    std::deque<QString> token_order;
    // Files sent whole, sorted by serial. answered below holds the outcomes of clicks, failures
    // included, in the order they were recorded.
    QJsonArray served;
    QJsonArray answered;
    // Guards documents_cache instead of the mutex, so building the list does not hold up other
    // requests.
    mutable std::once_flag documents_once;
    mutable QJsonArray documents_cache;
    // Sessions that run out: complete files served per session. Without a login the start page
    // begins the session, numbered by skip_generation.
    std::map<QString, int> files_in_session;
    int skip_generation = 0;

    explicit State(Scenario sc) : s(std::move(sc)) {}

    // Sleeps unless the server stops first; false when it stopped.
    bool sleep_ms(int ms)
    {
        // wait_for returns the predicate's value, which is true once stopping is set, hence the
        // negation. The mutex is released while waiting, and a call made after the stop returns
        // false at once.
        std::unique_lock lock(m);
        return !cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }

    // The request's session, or empty without one. Called with m held.
    QString session_of_locked(const httplib::Request& req) const
    {
        // Without a login the cookie is not looked at: all clients share the current generation's
        // session, and the result is not empty.
        if (s.skip_login)
            return QStringLiteral("skip-%1").arg(skip_generation);
        // The name must start the header or follow a semicolon, so a cookie whose name merely ends
        // in JSESSIONID does not match. An id that is not in sessions counts as no session.
        static const QRegularExpression cookie(QStringLiteral("(?:^|;\\s*)JSESSIONID=([0-9a-f]+)"));
        const auto match = cookie.match(qs(req.get_header_value("Cookie")));
        return match.hasMatch() && sessions.count(match.captured(1)) ? match.captured(1) : QString();
    }

    // Whether the session has had all the files it may have. Called with m held.
    bool ran_out_locked(const QString& session) const
    {
        if (!s.session_ends_after_files || session.isEmpty())
            return false;
        const auto it = files_in_session.find(session);
        // A session without an entry has had 0 files. With a limit of 2 it is usable at counts 0
        // and 1 and has run out at 2; a limit of 0 ends it before the first file.
        return (it == files_in_session.end() ? 0 : it->second) >= *s.session_ends_after_files;
    }

    QString session_of(const httplib::Request& req) const
    {
        std::lock_guard lock(m);
        return session_of_locked(req);
    }

    bool ran_out(const httplib::Request& req) const
    {
        std::lock_guard lock(m);
        return ran_out_locked(session_of_locked(req));
    }

    // The new name has no entry in files_in_session, so the count of files starts again from 0.
    void new_skip_session()
    {
        std::lock_guard lock(m);
        ++skip_generation;
    }

    // Both questions are answered under one lock, so a file finishing in between cannot change the
    // session's count halfway.
    bool authorized(const httplib::Request& req) const
    {
        std::lock_guard lock(m);
        const QString session = session_of_locked(req);
        return !session.isEmpty() && !ran_out_locked(session);
    }

    // Counts the request of a result page; answers whether the server error shows on it now.
    std::optional<ErrorMode> page_error(int page)
    {
        std::lock_guard lock(m);
        // The visit is counted whether or not an error is due. With an entry for page 2 and visit
        // 3, the third request for page 2 shows the error and the fourth is normal again.
        const int visit = ++page_visits[page];
        for (const PageErrorAt& at : s.server_error_before_page)
            if (at.page == page && at.visit == visit)
                return s.server_error_mode;
        return std::nullopt;
    }

    // Null means no error. The page mode gives an address to go to, the overlay mode carries the
    // panel's HTML itself.
    QJsonValue error_json(std::optional<ErrorMode> mode) const
    {
        if (!mode)
            return QJsonValue::Null;
        if (*mode == ErrorMode::Page)
            return QJsonObject{{QStringLiteral("mode"), QStringLiteral("page")}, {QStringLiteral("url"), paths::ERROR500}};
        return QJsonObject{{QStringLiteral("mode"), QStringLiteral("overlay")}, {QStringLiteral("html"), jboss_error_panel_html()}};
    }

    // Creates the token at its first update. A serial of 0 leaves the stored one alone, and a
    // request without a token is ignored.
    void token_update(const QString& token, int serial, const QString& state, bool error_due = false)
    {
        if (token.isEmpty())
            return;
        std::lock_guard lock(m);
        auto [it, inserted] = tokens.try_emplace(token);
        if (inserted) {
            token_order.push_back(token);
            if (token_order.size() > MAX_TOKENS) {
                tokens.erase(token_order.front());
                token_order.pop_front();
            }
        }
        if (serial)
            it->second.serial = serial;
        it->second.state = state;
        // Raising the flag is sticky: the update to "done" that follows passes false and must not
        // lose an error that no poll has fetched yet.
        it->second.error_due = it->second.error_due || error_due;
    }

    void answer(int serial, const QString& kind, int row, const QString& outcome)
    {
        std::lock_guard lock(m);
        QJsonObject entry{{QStringLiteral("serial"), serial},
                          {QStringLiteral("kind"), kind},
                          {QStringLiteral("row"), row},
                          {QStringLiteral("outcome"), outcome}};
        // The flag exists only if download() stored it under report_trusted, so a click answered
        // with the login page has no "trusted" entry.
        if (auto it = trusted_by_serial.find(serial); it != trusted_by_serial.end())
            entry.insert(QStringLiteral("trusted"), it->second);
        answered.append(entry);
    }

    // A link click in a session that ran out: it has its serial, and its answer is the login page.
    void answer_login(int row, const QString& kind)
    {
        int serial = 0;
        {
            // The block ends before answer() is called, since that takes the same mutex.
            std::lock_guard lock(m);
            serial = ++last_serial;
        }
        answer(serial, kind, row, QStringLiteral("login"));
    }

    // The listing of one day and type, made once.
    const std::vector<int>& listing(int dia, int tipo)
    {
        // The rows are worked out with the mutex held, so two simultaneous requests for the same
        // day and type cannot both build the listing.
        std::lock_guard lock(m);
        auto it = listings.find({dia, tipo});
        if (it == listings.end())
            it = listings.emplace(std::pair{dia, tipo}, listed_rows(s, dia, tipo)).first;
        return it->second;
    }

    // Answers the query page, with or without results. When the scenario uses a frame, the outer
    // request gets just the shell, and the frame's own request comes back here with inner set.
    void render_query(httplib::Response& res, Kind kind, bool with_result, bool inner, int anio, int mes, int dia,
                      int tipo = 0)
    {
        // This returns before page_error(), so the shell does not count as a visit of a result
        // page. consultar=1 carries the wish for results over to the inner request.
        if (s.frame_index && !inner) {
            QString src = paths::query(kind) + QStringLiteral("?marco=contenido");
            if (with_result)
                src += QStringLiteral("&consultar=1");
            send_html(res, frame_shell_html(s, kind, src));
            return;
        }
        QueryView v;
        v.kind = kind;
        v.action = paths::query(kind) + (s.frame_index ? QStringLiteral("?marco=contenido") : QString());
        v.anio = anio;
        v.mes = mes;
        v.dia = dia;
        // Without the drop-down a posted type is dropped, so that it cannot narrow the listing.
        v.tipo = s.type_select ? tipo : 0;
        v.rows = &listing(v.dia, v.tipo);
        v.with_result = with_result;
        // Only the scenario's own month has documents; another period shows an empty result.
        v.has_documents = with_result && anio == s.year && mes == s.month;
        // The start page is worked out for the whole scenario, but a day or type may list fewer
        // rows: with start page 3 and a listing of one page, page 1 is shown.
        v.page = v.has_documents ? std::min(s.first_page(), listing_pages(s, *v.rows)) : 1;
        if (v.has_documents) {
            const auto err = page_error(v.page);
            if (err == ErrorMode::Page) {
                // An error page sent as the frame's content would fill only the frame, so the
                // framed case answers with a redirect page for the error address instead.
                if (s.frame_index)
                    send_html(res, top_redirect_html(paths::ERROR500));
                else
                    send_html(res, jboss_error_page_html(), 500);
                return;
            }
            v.error_panel = err.has_value();
        }
        if (!s.secrets.isEmpty())
            res.set_header("Set-Cookie", u8(QStringLiteral("SRISESION=%1-cookie; Path=/; HttpOnly").arg(s.secrets)));
        send_html(res, query_page_html(s, v));
    }

    // Called before the last piece is written. The record and the session's count come first and
    // the token's "done" last, so whoever polls "done" finds the file already in served.
    void record_served(const QJsonObject& record, const QString& session, const QString& token, int serial,
                       const QString& kind, int row)
    {
        {
            std::lock_guard lock(m);
            // In order of request: two answers may finish in either order.
            qsizetype at = served.size();
            // Walks back from the end past higher serials. With 1 and 3 stored, serial 2 stops at
            // index 1 and lands between them.
            while (at > 0 && served[at - 1][QStringLiteral("serial")].toInt() > serial)
                --at;
            served.insert(at, record);
            // The count bites on the next request, since the current one has already passed
            // authorized(). A session with a limit of 1 gets this file and then the login page.
            ++files_in_session[session];
        }
        answer(serial, kind, row, QStringLiteral("document"));
        token_update(token, serial, QStringLiteral("done"));
    }

    // Takes back what record_served() stored. The search runs from the end, so it must be called
    // before "aborted" is added for the same serial; otherwise it would remove that entry and
    // leave "document" standing.
    void unrecord_served(const QString& session, int serial)
    {
        std::lock_guard lock(m);
        const auto drop = [serial](QJsonArray& a) {
            for (qsizetype i = a.size() - 1; i >= 0; --i)
                if (a[i][QStringLiteral("serial")].toInt() == serial) {
                    a.removeAt(i);
                    return;
                }
        };
        drop(served);
        drop(answered);
        --files_in_session[session];
    }

    // Answers one click. The faults are tested in a fixed order and the first that applies wins: a
    // serial listed both as an HTML error and as slow gives the HTML error. Only the normal path
    // at the end puts the file into served and counts it for the session.
    void download(const httplib::Request& req, httplib::Response& res, int row, const QString& kind)
    {
        const QString token = qs(req.get_param_value("frmPrincipal:token"));
        // Fixed at the start, so the file counts for the session that asked for it even if a new
        // one begins while it is being sent.
        const QString session = session_of(req);
        int serial = 0;
        {
            // The serial is taken before the row is checked, so a click that ends in 404 uses one
            // up: after such a first click, a fault set for serial 2 hits the second.
            std::lock_guard lock(m);
            serial = ++last_serial;
            if (s.report_trusted)
                trusted_by_serial[serial] = req.get_param_value("frmPrincipal:confianza") == "1";
        }
        const bool xml = kind == QLatin1String("xml");
        if (row < 0 || row >= s.documents) {
            answer(serial, kind, row, QStringLiteral("no_link"));
            token_update(token, serial, QStringLiteral("failed"));
            send_html(res, not_found_page_html(QStringLiteral("fila %1").arg(row)), 404);
            return;
        }
        const Document doc = make_document(s, row);
        if ((xml && !doc.has_xml_link) || (!xml && !doc.has_pdf_link)) {
            answer(serial, kind, row, QStringLiteral("no_link"));
            token_update(token, serial, QStringLiteral("failed"));
            send_html(res, not_found_page_html(QStringLiteral("fila %1").arg(row)), 404);
            return;
        }
        // A token that is used again after an earlier click goes back to "sending" here.
        token_update(token, serial, QStringLiteral("sending"));

        if (s.html_error_downloads.count(serial)) {
            answer(serial, kind, row, QStringLiteral("html_error"));
            token_update(token, serial, QStringLiteral("failed"));
            // Status 200 in both cases: as an attachment the browser saves a file error.html,
            // otherwise it shows the page in place of the query.
            if (s.html_error_as == HtmlErrorAs::Attachment)
                res.set_header("Content-Disposition", "attachment; filename=\"error.html\"");
            send_html(res, download_error_page_html());
            return;
        }

        // Shared because the content providers below run after this method has returned; their
        // copies of the pointer keep the bytes alive.
        const auto bytes = std::make_shared<QByteArray>(xml ? document_xml(s, doc) : document_pdf(s, doc));
        const QString file_name = xml ? doc.xml_file_name(s.xml_upper_ext) : doc.pdf_file_name();
        const std::string content_type = xml ? "application/xml" : "application/pdf";
        const auto odd_name = s.download_names.find(serial);
        const bool other_pdf = !xml && s.wrong_key_downloads.count(serial);
        // An index past the listing gives a document that no listed row stands for: with 7
        // documents, row 2 borrows number 9.
        const Document other = make_document(s, s.documents + row);
        // A name from the scenario comes first, then the other document's name for a wrong-key
        // PDF. A wrong-key XML keeps this row's name, so only its content differs.
        const QString given_name = odd_name != s.download_names.end() ? odd_name->second
            : other_pdf                                              ? other.pdf_file_name()
                                                                     : file_name;
        res.set_header("Content-Disposition", u8(QStringLiteral("attachment; filename=\"%1\"").arg(given_name)));
        res.set_header("Cache-Control", "no-cache, no-store");

        // Answers the browser saves as a file that is no document: empty, or a plain notice.
        if (s.empty_downloads.count(serial) || s.text_downloads.count(serial)) {
            // Empty wins if a serial is in both sets. The token says "done" because the transfer
            // itself succeeds; it is the content that is no document.
            const bool empty = s.empty_downloads.count(serial) > 0;
            answer(serial, kind, row, empty ? QStringLiteral("empty") : QStringLiteral("text"));
            token_update(token, serial, QStringLiteral("done"));
            res.set_content(empty ? std::string() : std::string(TEXT_DOWNLOAD), empty ? content_type : "text/plain");
            return;
        }

        // Files that arrive whole under the document's name but are no document (or not this one).
        const bool not_authorized = s.not_authorized_downloads.count(serial) || s.not_authorized_rows.count(row);
        // For a serial with several of these faults the HTML page comes first, then the refusal,
        // then the wrong key. A PDF request skips this block, so the refusal sets have no effect
        // on it.
        if (xml && (s.html_as_xml_downloads.count(serial) || not_authorized || s.wrong_key_downloads.count(serial))) {
            QString outcome;
            QByteArray body;
            if (s.html_as_xml_downloads.count(serial)) {
                outcome = QStringLiteral("html_as_xml");
                body = download_error_page_html().toUtf8();
            } else if (not_authorized) {
                outcome = QStringLiteral("not_authorized");
                body = document_xml_not_authorized(s, doc);
            } else {
                outcome = QStringLiteral("wrong_key");
                body = document_xml(s, other);
            }
            answer(serial, kind, row, outcome);
            token_update(token, serial, QStringLiteral("done"));
            res.set_content(body.toStdString(), content_type);
            return;
        }
        // Another document's whole PDF, under that document's own name or under this row's.
        if (other_pdf || (!xml && s.foreign_pdf_downloads.count(serial))) {
            // Both cases send the same bytes and differ in the name: the other document's own for
            // "wrong_key", this row's for "foreign_pdf", unless download_names sets one.
            answer(serial, kind, row, other_pdf ? QStringLiteral("wrong_key") : QStringLiteral("foreign_pdf"));
            token_update(token, serial, QStringLiteral("done"));
            res.set_content(document_pdf(s, other).toStdString(), content_type);
            return;
        }
        // Half the bytes, then the connection closes: without a length the browser takes the
        // close for the end of the file.
        if (s.truncated_downloads.count(serial)) {
            answer(serial, kind, row, QStringLiteral("truncated"));
            token_update(token, serial, QStringLiteral("done"));
            res.set_header("Connection", "close");
            // httplib calls the provider again with the offset advanced. For 1001 bytes the first
            // call writes 500, and the second sees offset 500 and ends the body normally.
            res.set_content_provider(content_type, [bytes](size_t offset, httplib::DataSink& sink) {
                const size_t half = size_t(bytes->size()) / 2;
                if (offset < half)
                    sink.write(bytes->constData() + offset, half - offset);
                else
                    sink.done();
                return true;
            });
            return;
        }

        // The whole length announced, half the body sent, then the connection is cut: the browser
        // marks the download failed and removes what it had.
        if (s.cut_downloads.count(serial)) {
            answer(serial, kind, row, QStringLiteral("cut"));
            token_update(token, serial, QStringLiteral("failed"));
            // Returning false makes httplib drop the connection. For 1000 bytes the header
            // promises 1000, 500 are sent, and the shortfall is what the browser notices.
            res.set_content_provider(size_t(bytes->size()), content_type,
                                     [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         const size_t part = std::max<size_t>(1, size_t(bytes->size()) / 2);
                                         if (offset == 0 && !sink.write(bytes->constData(), part))
                                             return false;
                                         // A moment for the half to reach the browser before the cut.
                                         sleep_ms(200);
                                         return false;
                                     });
            return;
        }
        if (s.hang_downloads.count(serial)) {
            answer(serial, kind, row, QStringLiteral("hang"));
            // The token is left at "sending", as the file neither finishes nor fails. The answer
            // occupies one pool thread until stop() makes sleep_ms return false.
            res.set_content_provider(size_t(bytes->size()), content_type,
                                     [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         const size_t part = std::max<size_t>(1, size_t(bytes->size()) / 2);
                                         if (offset == 0 && !sink.write(bytes->constData(), part))
                                             return false;
                                         // Never completes: hold the answer open until the server stops.
                                         while (sleep_ms(200)) {
                                         }
                                         return false;
                                     });
            return;
        }

        const SlowDownload slow = s.slow_for(serial).value_or(SlowDownload{});
        // Sleeping in the handler holds back the headers too, so the browser sees no sign of a
        // download until the delay is over.
        if (slow.before_ms > 0 && !sleep_ms(slow.before_ms)) {
            answer(serial, kind, row, QStringLiteral("aborted"));
            res.status = 503;
            return;
        }
        const size_t size = size_t(bytes->size());
        // during_ms is spread over the gaps between at most 20 pieces. For 1000 bytes and 1900 ms,
        // the pieces are 50 bytes and the 19 gaps 100 ms each. Rounding the piece up can leave
        // fewer pieces: 30 bytes go out as 15 pieces of 2, and so finish sooner. One piece has no
        // gap, which also avoids dividing by zero.
        const size_t chunks = slow.during_ms > 0 ? std::min<size_t>(size, 20) : 1;
        const size_t chunk = (size + chunks - 1) / chunks;
        const int gap_ms = chunks > 1 ? int(slow.during_ms / int(chunks - 1)) : 0;
        const bool error_after = s.server_error_after_download.count(serial) > 0;
        const QJsonObject record{
            {QStringLiteral("serial"), serial},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("row"), row},
            {QStringLiteral("clave"), doc.clave},
            {QStringLiteral("file_name"), given_name},
            {QStringLiteral("size"), qint64(size)},
            {QStringLiteral("sha256"), sha256_hex(*bytes)},
        };
        // Called once per piece until the whole size is written. Progress is read from the offset
        // alone, so the lambda keeps no state of its own.
        res.set_content_provider(size, content_type,
                                 [this, bytes, size, chunk, gap_ms, error_after, token, session, serial, kind, row,
                                  record](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Waits before each piece except the first, which leaves as
                                     // soon as the headers are out.
                                     if (offset > 0 && gap_ms > 0 && !sleep_ms(gap_ms)) {
                                         answer(serial, kind, row, QStringLiteral("aborted"));
                                         return false;
                                     }
                                     // The last piece may be shorter: 990 bytes in pieces of 50
                                     // end with 40 at offset 950.
                                     const size_t n = std::min(chunk, size - offset);
                                     const bool last = offset + n >= size;
                                     // The error shows before the browser holds the whole file, so that
                                     // whoever checks right after the download finds it.
                                     if (last && error_after) {
                                         // The state stays "sending" while the error is raised, so
                                         // a poll during the lead time can show the panel before
                                         // the file is complete.
                                         token_update(token, serial, QStringLiteral("sending"), true);
                                         if (!sleep_ms(ERROR_LEAD_MS))
                                             return false;
                                     }
                                     // Recorded before the last bytes leave: whoever holds the whole
                                     // file finds its record; a write that fails takes it back.
                                     if (last)
                                         record_served(record, session, token, serial, kind, row);
                                     if (!sink.write(bytes->constData() + offset, n)) {
                                         // Only the last piece has a record to take back, and that
                                         // must happen before "aborted" is added below.
                                         if (last)
                                             unrecord_served(session, serial);
                                         answer(serial, kind, row, QStringLiteral("aborted"));
                                         token_update(token, serial, QStringLiteral("failed"));
                                         return false;
                                     }
                                     return true;
                                 });
    }

    void setup_routes()
    {
        // Slow or hanging answers sleep on their pool thread, so there must be enough threads left
        // to serve the page's polling meanwhile. The short keep-alive time frees threads held by
        // idle connections.
        http.new_task_queue = [] { return new httplib::ThreadPool(64); };
        http.set_keep_alive_timeout(2);
        // httplib's default also sets SO_REUSEPORT, which would let two simulators share a port.
        http.set_socket_options([](socket_t sock) {
#ifdef _WIN32
            // On Windows SO_REUSEADDR would let a second socket bind a port in use, so exclusive
            // use is requested instead.
            BOOL yes = TRUE;
            setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
            // Here SO_REUSEADDR allows a quick restart while old connections still linger on the
            // port.
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        });

        http.Get(u8(paths::START), [this](const httplib::Request& req, httplib::Response& res) {
            int request = 0;
            {
                std::lock_guard lock(m);
                request = ++start_page_requests;
            }
            // A portal that is down when the program loads it and back when the user reloads.
            if (request == 1 && s.start_page_hang) {
                // Holds the request until the server stops. Only the first request hangs, so a
                // reload gets the page.
                while (sleep_ms(200)) {
                }
                res.status = 503;
                return;
            }
            if (request == 1 && s.start_page_status != 200) {
                send_html(res, QStringLiteral("<!DOCTYPE html><html><head><title>Error</title></head><body><h1>Estado %1</h1>"
                                              "<p>El servicio no está disponible.</p></body></html>")
                                   .arg(s.start_page_status),
                          s.start_page_status);
                return;
            }
            if (s.skip_login) {
                new_skip_session(); // stands for a new login
                // Without a login the start page is the query with its results, for the scenario's
                // period and with no day or type chosen.
                render_query(res, s.kind, true, false, s.year, s.month, 0);
                return;
            }
            send_html(res, start_page_html(authorized(req)));
        });

        http.Get(u8(paths::LOGIN), [this](const httplib::Request&, httplib::Response& res) { send_login(res, {}); });
        // Any user and password that are not empty pass; what is checked is the captcha's sum.
        http.Post(u8(paths::LOGIN), [this](const httplib::Request& req, httplib::Response& res) {
            const QString user = qs(req.get_param_value("usuario")).trimmed();
            const QString password = qs(req.get_param_value("password"));
            const QString id = qs(req.get_param_value("captchaId"));
            const QString given = qs(req.get_param_value("captcha")).trimmed();
            // Stands for an unknown or used captcha id. It cannot be mistaken for a sum, as those
            // run from 4 to 18.
            int expected = -1;
            {
                std::lock_guard lock(m);
                if (auto it = captchas.find(id); it != captchas.end()) {
                    expected = it->second;
                    // Erased whatever the outcome, so one login page is good for one attempt;
                    // send_login() makes a new sum for the next.
                    captchas.erase(it);
                }
            }
            if (user.isEmpty() || password.isEmpty()) {
                send_login(res, QStringLiteral("Ingrese su usuario y su clave."));
                return;
            }
            bool ok = false;
            if (expected < 0 || given.toInt(&ok) != expected || !ok) {
                send_login(res, QStringLiteral("El código de verificación no es correcto."));
                return;
            }
            const QString session = random_hex(16);
            {
                std::lock_guard lock(m);
                sessions.insert(session);
            }
            // The cookie is not read in this mode, so only a new generation gives the login a
            // fresh session.
            if (s.skip_login)
                new_skip_session();
            res.set_header("Set-Cookie", u8(QStringLiteral("JSESSIONID=%1; Path=/; HttpOnly").arg(session)));
            // 303 makes the browser fetch the menu with GET after this POST.
            res.set_redirect(u8(paths::MENU), 303);
        });

        http.Get(u8(paths::MENU), [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req))
                return res.set_redirect(u8(paths::LOGIN));
            send_html(res, menu_page_html(s));
        });

        for (const Kind kind : {Kind::Recibidos, Kind::Emitidos}) {
            http.Get(u8(paths::query(kind)), [this, kind](const httplib::Request& req, httplib::Response& res) {
                if (!authorized(req))
                    return res.set_redirect(u8(paths::LOGIN));
                // marco=contenido marks the request that the frame makes for its content, as
                // opposed to the page around it.
                const bool inner = req.get_param_value("marco") == "contenido";
                const bool result = req.get_param_value("consultar") == "1";
                render_query(res, kind, result, inner, s.year, s.month, 0);
            });
            // The same address takes both the search form and the clicks on document links; a
            // click is known by a parameter whose name matches the link pattern.
            http.Post(u8(paths::query(kind)), [this, kind](const httplib::Request& req, httplib::Response& res) {
                // Captures the row and the kind: a name ending in ":4:lnkPdf" gives row 4 and, in
                // lower case, "pdf".
                static const QRegularExpression link(QStringLiteral(":(\\d+):lnk(Xml|Pdf)$"));
                QRegularExpressionMatch clicked;
                for (const auto& [name, value] : req.params) {
                    clicked = link.match(qs(name));
                    if (clicked.hasMatch())
                        break;
                }
                if (!authorized(req)) {
                    // A session that ran out still counts the click it got: the answer is the login.
                    if (clicked.hasMatch() && ran_out(req))
                        answer_login(clicked.captured(1).toInt(), clicked.captured(2).toLower());
                    return res.set_redirect(u8(paths::LOGIN), 303);
                }
                if (clicked.hasMatch()) {
                    download(req, res, clicked.captured(1).toInt(), clicked.captured(2).toLower());
                    return;
                }
                const bool inner = req.get_param_value("marco") == "contenido";
                // A field that is missing or no number arrives as 0, which for the year or month
                // means an empty result and for the day or type means none chosen.
                render_query(res, kind, true, inner, int_param(req, "frmPrincipal:ano", 0),
                             int_param(req, "frmPrincipal:mes", 0), int_param(req, "frmPrincipal:dia", 0),
                             int_param(req, "frmPrincipal:cmbTipoComprobante", 0));
            });
            // Gives the page's script one page of the result as JSON, and answers a lost session
            // with 403 and JSON instead of a redirect.
            http.Get(u8(paths::query_page(kind)), [this, kind](const httplib::Request& req, httplib::Response& res) {
                if (!authorized(req))
                    return send_json(res, QJsonObject{{QStringLiteral("sesion"), false}}, 403);
                const int p = int_param(req, "p", 0);
                const std::vector<int>& rows = listing(int_param(req, "dia", 0), s.type_select ? int_param(req, "tipo", 0) : 0);
                const int pages = listing_pages(s, rows);
                // Checked before page_error(), so a request for a page that does not exist is not
                // counted as a visit.
                if (p < 1 || p > pages)
                    return send_json(res, QJsonObject{{QStringLiteral("pagina"), p}}, 404);
                const bool has_documents = int_param(req, "anio", 0) == s.year && int_param(req, "mes", 0) == s.month;
                const auto err = has_documents ? page_error(p) : std::nullopt;
                // The delay is only reported; the server answers at once and leaves the waiting to
                // the page.
                QJsonObject out{{QStringLiteral("error"), error_json(err)}, {QStringLiteral("delay"), s.delay_for_page(p)}};
                // An empty err also differs from Page, so a normal answer carries the table. The
                // overlay case carries both table and panel, while the page case sends neither.
                if (err != ErrorMode::Page) {
                    out.insert(QStringLiteral("tbody"), tbody_rows_html(s, kind, has_documents, p, &rows));
                    out.insert(QStringLiteral("paginator"), s.paginator ? paginator_html(s, kind, p, pages) : QString());
                }
                send_json(res, out);
            });
        }

        // Polled by the page with its token. An empty, unseen or already dropped token gets
        // "unknown".
        http.Get(u8(paths::ESTADO), [this](const httplib::Request& req, httplib::Response& res) {
            const QString token = qs(req.get_param_value("t"));
            QString state = QStringLiteral("unknown");
            bool error = false;
            int loop_ms = 0;
            {
                std::lock_guard lock(m);
                if (auto it = tokens.find(token); it != tokens.end()) {
                    state = it->second.state;
                    error = it->second.error_due;
                    // Read and cleared under one lock, so the error is handed to a single poll.
                    it->second.error_due = false;
                    // Once the file is whole, so the run has it before the page stops answering.
                    const auto loop = s.script_loop_after_download.find(it->second.serial);
                    // Given out once per token and only after "done".
                    if (state == QLatin1String("done") && !it->second.loop_given && loop != s.script_loop_after_download.end()) {
                        loop_ms = loop->second;
                        it->second.loop_given = true;
                    }
                }
            }
            QJsonObject out{{QStringLiteral("state"), state},
                            {QStringLiteral("error"), error_json(error ? std::optional(s.server_error_mode) : std::nullopt)}};
            if (loop_ms > 0)
                out.insert(QStringLiteral("loop_ms"), loop_ms);
            send_json(res, out);
        });

        http.Get(u8(paths::ERROR500), [](const httplib::Request&, httplib::Response& res) {
            send_html(res, jboss_error_page_html(), 500);
        });
        http.Get(u8(paths::AVISO), [](const httplib::Request& req, httplib::Response& res) {
            send_html(res, frame_notice_html(int_param(req, "i", 0)));
        });

        // send_json() does not take the mutex, so it can run while it is held, which keeps the
        // list from changing as it is written out.
        http.Get("/__sim/served", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m);
            send_json(res, served);
        });
        http.Get("/__sim/downloads", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m);
            send_json(res, answered);
        });
        http.Get("/__sim/documents", [this](const httplib::Request&, httplib::Response& res) {
            send_json(res, documents_json());
        });
        // Gives a row's plain document without the download faults set by serial; it takes no
        // serial and leaves no record.
        http.Get("/__sim/document", [this](const httplib::Request& req, httplib::Response& res) {
            const int row = int_param(req, "row", -1);
            const std::string kind = req.get_param_value("kind");
            if (row < 0 || row >= s.documents || (kind != "xml" && kind != "pdf"))
                return send_html(res, not_found_page_html(qs(req.path)), 404);
            const Document doc = make_document(s, row);
            const QByteArray bytes = kind == "xml" ? document_xml(s, doc) : document_pdf(s, doc);
            res.set_content(bytes.toStdString(), kind == "xml" ? "application/xml" : "application/pdf");
        });

        // Fills in a page where a handler left an error status with no body, such as a 503 at the
        // stop. Bodies already set, like the JSON with 403 or 404, are kept.
        http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return;
            if (res.status == 404)
                send_html(res, not_found_page_html(qs(req.path)), 404);
            else
                send_html(res, QStringLiteral("<!DOCTYPE html><html><body><p>Estado %1</p></body></html>").arg(res.status),
                          res.status);
        });
        http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            QString what = QStringLiteral("desconocido");
            // Rethrowing is the way to get at the exception's text; a type not derived from
            // std::exception keeps the word set above.
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = QString::fromLocal8Bit(e.what());
            } catch (...) {
            }
            res.status = 500;
            res.set_content(u8(QStringLiteral("Fallo del simulador: ") + what), "text/plain; charset=utf-8");
        });
    }

    void send_login(httplib::Response& res, const QString& error)
    {
        // The upper bound is excluded, so each number is 2 to 9. For 3 and 4 the page shows "3 + 4
        // =" and 7 is stored under the id.
        const int a = QRandomGenerator::global()->bounded(2, 10);
        const int b = QRandomGenerator::global()->bounded(2, 10);
        const QString id = random_hex(8);
        {
            std::lock_guard lock(m);
            // Keeps the map from growing with pages that are never submitted. Login pages open at
            // that moment lose their sum, and their next attempt is refused with a new one.
            if (captchas.size() > 1000)
                captchas.clear();
            captchas[id] = a + b;
        }
        send_html(res, login_page_html(id, QStringLiteral("%1 + %2 =").arg(a).arg(b), error));
    }

    // Deterministic, so made once: a large scenario takes seconds to hash.
    QJsonArray documents_json() const
    {
        // Callers that arrive while the list is being built wait for it and then read the same
        // result.
        std::call_once(documents_once, [this] { documents_cache = make_documents_json(); });
        return documents_cache;
    }

    // Builds both files of each row to get their sizes and hashes, including rows whose links are
    // not shown; the has_ fields tell those apart.
    QJsonArray make_documents_json() const
    {
        QJsonArray out;
        for (int row = 0; row < s.documents; ++row) {
            const Document doc = make_document(s, row);
            const QByteArray xml = document_xml(s, doc);
            const QByteArray pdf = document_pdf(s, doc);
            out.append(QJsonObject{
                {QStringLiteral("row"), row},
                {QStringLiteral("clave"), doc.clave},
                {QStringLiteral("key_shown"), !doc.clave_celda.isEmpty()},
                {QStringLiteral("tipo_serie"), doc.tipo_serie},
                {QStringLiteral("xml_file_name"), doc.xml_file_name(s.xml_upper_ext)},
                {QStringLiteral("pdf_file_name"), doc.pdf_file_name()},
                {QStringLiteral("xml_sha256"), sha256_hex(xml)},
                {QStringLiteral("pdf_sha256"), sha256_hex(pdf)},
                {QStringLiteral("xml_size"), xml.size()},
                {QStringLiteral("pdf_size"), pdf.size()},
                {QStringLiteral("has_xml_link"), doc.has_xml_link},
                {QStringLiteral("has_pdf_link"), doc.has_pdf_link},
            });
        }
        return out;
    }
};

// Only registers the routes; no port is open until start().
PortalServer::PortalServer(Scenario scenario) : d(std::make_unique<State>(std::move(scenario)))
{
    d->setup_routes();
}

PortalServer::~PortalServer()
{
    stop();
}

// Port 0 takes any free port, and the bound one is returned. Throws if the port cannot be opened.
int PortalServer::start(int port)
{
    int bound = 0;
    if (port == 0) {
        bound = d->http.bind_to_any_port("127.0.0.1");
    } else if (d->http.bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0)
        throw std::runtime_error(u8(QStringLiteral("no se pudo abrir el puerto %1 en 127.0.0.1").arg(port)));
    d->started = true;
    // The port is bound before the thread starts, so a client may connect as soon as this returns.
    // The thread uses this object, and stop() must join it before the object goes.
    d->thread = std::thread([this] { d->http.listen_after_bind(); });
    return bound;
}

// The order matters: handlers held in sleep_ms would keep the pool, and with it the join, from
// finishing, so they are woken first. A second call finds started false and does nothing more.
// stopping is not reset, so later sleeps would end at once.
void PortalServer::stop()
{
    {
        // The flag is set under the mutex so that a handler about to wait cannot miss the
        // notification.
        std::lock_guard lock(d->m);
        d->stopping = true;
    }
    d->cv.notify_all();
    if (d->started) {
        d->http.stop();
        if (d->thread.joinable())
            d->thread.join();
        d->started = false;
    }
}

// Returns a copy made under the lock, so the caller can read it while downloads go on.
QJsonArray PortalServer::served() const
{
    std::lock_guard lock(d->m);
    return d->served;
}

// Needs no lock: the list is built once and does not change afterwards.
QJsonArray PortalServer::documents() const
{
    return d->documents_json();
}

} // namespace velarix::sim
