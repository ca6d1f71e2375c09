/*
 * Runs the real download code against the simulated portal and gives tests the means to judge the
 * result. A harness owns a browser: open() loads the portal's start page, then run() executes the
 * download on a worker thread while the calling thread drains its message queue into a RunLog.
 * Tests query that log, or compare its lines with those summary_lines() predicts from the counts.
 * On the disk side, expected_all() lists the files a complete run should leave, and check_filed()
 * compares such a list with the folder and with what the simulator served.
 */
#include "support/DownloadHarness.h"

#include "core/UserFolders.h"
#include "documents/MonthSummary.h"
#include "documents/RunRecord.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "support/Browser.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QThread>

#include <thread>

namespace velarix::test {

// Gives each text message as "kind: text", the form summary_lines() also builds, so the two lists
// can be compared directly. Progress records and dialog requests are left out.
QStringList RunLog::lines() const
{
    QStringList out;
    for (const auto& m : msgs)
        if (velarix::core::is_line(m))
            out << velarix::core::kind_name(m) + QStringLiteral(": ") + velarix::core::text_of(m);
    return out;
}

QStringList RunLog::texts(const QString& kind) const
{
    QStringList out;
    for (const auto& m : msgs)
        if (velarix::core::is_line(m) && velarix::core::kind_name(m) == kind)
            out << velarix::core::text_of(m);
    return out;
}

// Unlike texts(), this counts messages of every sort, so it also works for kinds that carry no
// line of text.
int RunLog::count_kind(const QString& kind) const
{
    int n = 0;
    for (const auto& m : msgs)
        n += velarix::core::kind_name(m) == kind ? 1 : 0;
    return n;
}

// The result is a position in msgs, not in lines(), so passing it back plus one finds the next
// occurrence. A negative `from` starts at the beginning, and -1 means not found.
int RunLog::index_of(const QString& text, int from) const
{
    for (int i = std::max(0, from); i < int(msgs.size()); ++i)
        if (velarix::core::is_line(msgs[size_t(i)]) && velarix::core::text_of(msgs[size_t(i)]) == text)
            return i;
    return -1;
}

bool RunLog::has(const QString& kind, const QString& text) const
{
    for (const auto& m : msgs)
        if (velarix::core::kind_name(m) == kind && velarix::core::is_line(m) && velarix::core::text_of(m) == text)
            return true;
    return false;
}

std::vector<core::ProgressRecord> RunLog::progress() const
{
    std::vector<core::ProgressRecord> out;
    for (const auto& m : msgs)
        if (const auto* p = std::get_if<core::ProgressRecord>(&m))
            out.push_back(*p);
    return out;
}

// Takes the figures from the first completion request in the log; nullopt means that the run sent
// none.
std::optional<core::StatsRecord> RunLog::stats() const
{
    for (const auto& m : msgs)
        if (const auto* s = std::get_if<core::CompletionDialogRequest>(&m))
            return s->estadisticas;
    return std::nullopt;
}

// Unlike lines(), this shows every message in order, with the figures of progress and completion
// records, so that a failed check can print the whole run. A message with neither text nor figures
// appears as its kind alone.
QString RunLog::dump() const
{
    QStringList out;
    for (const auto& m : msgs) {
        if (velarix::core::is_line(m))
            out << velarix::core::kind_name(m) + QStringLiteral(": ") + velarix::core::text_of(m);
        else if (const auto* p = std::get_if<core::ProgressRecord>(&m))
            out << QStringLiteral("progress: %1/%2 %3%").arg(p->actual).arg(p->total ? QString::number(*p->total) : QStringLiteral("null")).arg(p->porcentaje);
        else if (const auto* c = std::get_if<core::CompletionDialogRequest>(&m); const auto* s = c ? &c->estadisticas : nullptr)
            out << QStringLiteral("%1: xml %2 pdf %3 fx %4 fp %5 emitidos %6 total %7 ya %8 sin %9 fin %10")
                       .arg(velarix::core::kind_name(m)).arg(s->xml).arg(s->pdf).arg(s->fallidos_xml).arg(s->fallidos_pdf).arg(s->es_emitidos)
                       .arg(s->total_esperado).arg(s->ya_descargados).arg(s->sin_procesar).arg(int(s->fin));
        else
            out << velarix::core::kind_name(m);
    }
    return out.join(QLatin1Char('\n'));
}

DownloadHarness::DownloadHarness()
{
    m_driver = start_test_browser(core::TEMP_DOWNLOADS_DIR());
}

DownloadHarness::DownloadHarness(std::shared_ptr<webdriver::Session> driver) : m_driver(std::move(driver)) {}

// Quits the browser even when it was handed in by the caller. Exceptions are swallowed because one
// leaving a destructor would end the test program, and quit() may already have been called by a
// run that timed out.
DownloadHarness::~DownloadHarness()
{
    if (m_driver) {
        try {
            m_driver->quit();
        } catch (...) {
        }
    }
}

void DownloadHarness::open(const PortalSim& sim)
{
    m_driver->switch_to_default_content();
    m_driver->navigate(sim.start_url());
}

// The observer runs on the calling thread, not the worker. It gets each message as it is logged,
// then nullptr once per pass when the batch is used up, which lets a test act between messages.
// The pointer is good only during the call, since a later push_back may move the stored messages.
// After a timeout `finished` stays false, even if 'done' arrives during the final drain.
RunLog DownloadHarness::run(int total_esperado, std::shared_ptr<core::Event> stop, std::shared_ptr<core::Event> pause,
                            const RunObserver& observer, std::chrono::seconds limit)
{
    core::LogQueue q;
    // The worker uses the queue and the arguments by reference, so it must be joined before this
    // function returns. The driver pointer is copied.
    std::thread worker([&, drv = m_driver] { download::ejecutar_descarga(drv, q, total_esperado, stop, pause); });
    RunLog log;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    while (!log.finished) {
        for (auto& m : q.drain()) {
            log.msgs.push_back(std::move(m));
            if (velarix::core::kind_name(log.msgs.back()) == QLatin1String("done"))
                log.finished = true;
            if (observer)
                observer(&log.msgs.back());
        }
        // Leaves only after the whole batch is logged, so messages drained together with 'done'
        // are kept and still reach the observer.
        if (log.finished)
            break;
        if (observer)
            observer(nullptr);
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
        QThread::msleep(5);
    }
    if (timed_out) {
        // A run that does not end: take the browser away so it fails and ends, then join.
        if (pause)
            pause->set();
        // A failing quit() must not skip the join below, because destroying a thread that is still
        // joinable ends the program.
        try {
            m_driver->quit();
        } catch (...) {
        }
    }
    // Joining first means that the last drain sees everything the worker queued. Those messages go
    // into the log without passing through the observer.
    worker.join();
    // Nothing may follow 'done'.
    for (auto& m : q.drain())
        log.msgs.push_back(std::move(m));
    return log;
}

QString dest_dir(const QString& ruc, const QString& direction, int year, int month)
{
    // The month is padded to two digits: "recibidos", 2024 and 3 give a path ending in
    // recibidos/2024/03.
    return core::DEST_BASE() + QStringLiteral("/%1/%2/%3/%4").arg(ruc, direction).arg(year).arg(month, 2, 10, QLatin1Char('0'));
}

QString workbook_path(const QString& ruc, int year, int month)
{
    return dest_dir(ruc, QStringLiteral("recibidos"), year, month) + QLatin1Char('/')
        + documents::MonthSummary::file_name({ruc, year, month});
}

QStringList files_under(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // The month's record of runs has a suite of its own.
        if (QFileInfo(f).fileName() != documents::RECORD_FILE_NAME)
            out << QDir(dir).relativeFilePath(f);
    }
    // Directory iteration has no fixed order, so sorting lets tests compare the list with a
    // literal one.
    out.sort();
    return out;
}

// Returns an empty string when the folder matches, or else all the problems joined in one text, so
// that a failed test shows them together. Files in subfolders count too and are reported by their
// relative path.
QString check_filed(const PortalSim& sim, const QString& dir, const std::vector<ExpectedFile>& expected)
{
    QStringList problems;
    QSet<QString> wanted;
    // What the simulator served, as "row kind sha256", looked up once per file (a soak files 10,000).
    QSet<QString> served;
    for (const auto& v : sim.served()) {
        const QJsonObject o = v.toObject();
        served.insert(QStringLiteral("%1 %2 %3").arg(o.value(QLatin1String("row")).toInt())
                          .arg(o.value(QLatin1String("kind")).toString(), o.value(QLatin1String("sha256")).toString()));
    }
    for (const ExpectedFile& e : expected) {
        wanted.insert(e.name);
        QFile f(dir + QLatin1Char('/') + e.name);
        if (!f.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("missing %1").arg(e.name);
            continue;
        }
        const QByteArray bytes = f.readAll();
        const QByteArray doc = sim.document(e.row, e.kind);
        // An empty document from the simulator counts as a mismatch, so an empty file cannot pass
        // by equalling it.
        if (doc.isEmpty() || bytes != doc)
            problems << QStringLiteral("%1: %2 bytes differ from row %3 %4 (%5 bytes)")
                            .arg(e.name).arg(bytes.size()).arg(e.row).arg(e.kind).arg(doc.size());
        const QByteArray sha = sha256_hex_of_file(f.fileName());
        // The key must be built exactly like those in `served`. This check adds to the byte
        // comparison: the content must also have been served for this very row and kind.
        if (!served.contains(QStringLiteral("%1 %2 %3").arg(e.row).arg(e.kind, QString::fromLatin1(sha))))
            problems << QStringLiteral("%1: the simulator has no record of serving these bytes").arg(e.name);
    }
    // The month's workbook is the run's listing of these documents, checked by its own tests.
    const auto month = documents::MonthSummary::month_of(dir);
    // Only a folder that month_of() recognises has its workbook excused, and only under that
    // month's own file name.
    const QString workbook = month ? documents::MonthSummary::file_name(*month) : QString();
    for (const QString& present : files_under(dir))
        if (!wanted.contains(present) && present != workbook)
            problems << QStringLiteral("unexpected file %1").arg(present);
    return problems.join(QStringLiteral("; "));
}

// An issued document yields one PDF, named after its normalised tipo_serie or, when that is empty,
// its clave. A received one yields an XML and a PDF, both named after the clave.
std::vector<ExpectedFile> expected_all(const PortalSim& sim, bool emitidos)
{
    std::vector<ExpectedFile> out;
    for (const auto& v : sim.documents()) {
        const QJsonObject d = v.toObject();
        const int row = d.value(QLatin1String("row")).toInt();
        const QString clave = d.value(QLatin1String("clave")).toString();
        if (emitidos) {
            const QString ts = d.value(QLatin1String("tipo_serie")).toString();
            out.push_back({(ts.isEmpty() ? clave : download::normalize_filename(ts)) + QStringLiteral(".pdf"), row,
                           QStringLiteral("pdf")});
        } else {
            out.push_back({clave + QStringLiteral(".xml"), row, QStringLiteral("xml")});
            out.push_back({clave + QStringLiteral(".pdf"), row, QStringLiteral("pdf")});
        }
    }
    return out;
}

// Rebuilds the closing lines of a run from its counts, in the order they are logged. For received
// documents with total 6, 3 XML, 2 PDF and 1 failed PDF, it gives the counts, "PDF fallidos: 1", a
// total of 5, the warning that 3 and 2 do not match, and "Falta 1 archivo de los 6 anunciados."
QStringList summary_lines(bool emitidos, int ok_xml, int ok_pdf, int fail_xml, int fail_pdf, const SummaryEnd& end)
{
    const QString eq(50, QLatin1Char('='));
    QStringList out{QStringLiteral("info: \n") + eq, QStringLiteral("info: PROCESO FINALIZADO"), QStringLiteral("info: ") + eq};
    if (!emitidos)
        out << QStringLiteral("info: XML descargados exitosamente: %1").arg(ok_xml);
    out << QStringLiteral("info: PDF descargados exitosamente: %1").arg(ok_pdf);
    if (end.already > 0)
        out << QStringLiteral("info: Ya descargados antes: %1").arg(end.already);
    if (!emitidos && fail_xml > 0)
        out << QStringLiteral("warning: XML fallidos: %1").arg(fail_xml);
    if (fail_pdf > 0)
        out << QStringLiteral("warning: PDF fallidos: %1").arg(fail_pdf);
    if (!end.stopped && end.left > 0)
        out << (end.left == 1 ? QStringLiteral("warning: Sin procesar: 1 documento")
                              : QStringLiteral("warning: Sin procesar: %1 documentos").arg(end.left));
    out << QStringLiteral("info: Total procesado: %1 archivos").arg(ok_xml + ok_pdf);
    // A stopped run ends here: it gets neither the verification nor the missing-files line, as
    // unprocessed documents are expected then.
    if (end.stopped)
        return out << (end.left == 1 ? QStringLiteral("info: Detenido por el usuario: 1 documento sin procesar.")
                                     : QStringLiteral("info: Detenido por el usuario: %1 documentos sin procesar.").arg(end.left));
    // Files already present count towards the XML and PDF comparison, although the total above
    // covers just this run's downloads. For issued documents everything already present is a PDF.
    const int xml = ok_xml + end.already_xml;
    const int pdf = ok_pdf + (emitidos ? end.already : end.already_pdf);
    // The total counts files, not documents. Zero or less turns the check off, and a surplus is
    // clamped to 0 rather than giving a negative count.
    const int missing = end.total > 0 ? std::max(0, end.total - ok_xml - ok_pdf - end.already) : 0;
    const bool whole = missing == 0 && fail_pdf == 0 && (emitidos || (fail_xml == 0 && xml == pdf));
    if (!emitidos) {
        // Equal counts with a failure or a gap get neither line: 2 XML and 2 PDF of 6, with one
        // failure of each, lead straight to "Faltan 2 archivos de los 6 anunciados."
        if (whole)
            out << QStringLiteral("success: Verificación: XML y PDF coinciden (%1 de cada uno)").arg(xml);
        else if (xml != pdf)
            out << QStringLiteral("warning: ⚠ Advertencia: XML (%1) y PDF (%2) no coinciden").arg(xml).arg(pdf);
    }
    if (missing > 0)
        out << (missing == 1 ? QStringLiteral("warning: Falta 1 archivo de los %1 anunciados.").arg(end.total)
                             : QStringLiteral("warning: Faltan %1 archivos de los %2 anunciados.").arg(missing).arg(end.total));
    return out;
}

void clear_dest_base()
{
    // The base folder itself goes too and is not recreated here.
    QDir(core::DEST_BASE()).removeRecursively();
}

} // namespace velarix::test
