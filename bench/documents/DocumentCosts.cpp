// What checking and listing cost: the content checks per file, and the month workbook for
// 2,000 documents. Prints figures; aims: under 1 ms a file, under 2 s for the workbook.
#include "DocumentCosts.h"

#include "documents/DocumentFields.h"
#include "documents/FolderRule.h"
#include "documents/MonthSummary.h"
#include "documents/PdfCheck.h"
#include "documents/XmlCheck.h"

#include "Documents.h"
#include "Scenario.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velarix::documents;
namespace sim = velarix::sim;

namespace {

// Times in microseconds; the callers divide the timer's nanoseconds by 1000 before storing them.
struct Figures {
    double median_us = 0, p95_us = 0, max_us = 0;
};

// Takes its own copy because it sorts, so the caller's list keeps the order of the documents. The
// list must hold at least one time. The percentiles are plain indexes into the sorted list,
// without interpolation: of 2,000 times, the median is number 1000 and the p95 number 1900,
// counted from 0.
Figures figures(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    Figures f;
    f.median_us = us[us.size() / 2];
    f.p95_us = us[std::min(us.size() - 1, us.size() * 95 / 100)];
    f.max_us = us.back();
    return f;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-44s median %8.1f us   p95 %8.1f us   max %8.1f us\n", what, f.median_us, f.p95_us, f.max_us);
}

} // namespace

namespace velarix::bench {

int print_document_costs(int count, const QString& keep)
{
    // Year and month must agree with the folder path below and with the period given to the folder
    // rule, which both spell out 2024 and 7.
    sim::Scenario s;
    s.documents = count;
    s.year = 2024;
    s.month = 7;
    s.all_document_types = true;
    s.all_xml_shapes = true;
    // Removed with its contents when the function returns; with a folder in keep, nothing is
    // written here and the documents stay.
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("bench documentos XXXXXX")));
    // Laid out as a run files it, which names the month's workbook.
    const QString folder = (keep.isEmpty() ? dir.path() : keep) + QStringLiteral("/") + s.ruc + QStringLiteral("/recibidos/2024/07");
    QDir().mkpath(folder);

    // Parallel lists: the same index gives one document's access key, XML and PDF.
    std::vector<QString> keys, xml_paths, pdf_paths;
    qint64 xml_bytes = 0;
    for (int row = 0; row < count; ++row) {
        const sim::Document d = sim::make_document(s, row);
        const QByteArray xml = sim::document_xml(s, d);
        xml_bytes += xml.size();
        keys.push_back(d.clave);
        xml_paths.push_back(QDir(folder).filePath(d.xml_file_name(false)));
        pdf_paths.push_back(QDir(folder).filePath(d.pdf_file_name()));
        // Both files close at the end of each turn, which flushes them before the checks read them
        // back.
        QFile x(xml_paths.back());
        QFile p(pdf_paths.back());
        if (!x.open(QIODevice::WriteOnly) || !p.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "no se pudo escribir en %s\n", qPrintable(folder));
            return 1;
        }
        x.write(xml);
        p.write(sim::document_pdf(s, d));
    }
    // Count must be at least 1, since the average divides by it.
    std::printf("%d documentos de los 7 tipos en las 3 formas, XML de %lld bytes en promedio\n", count,
                xml_bytes / count);

    std::vector<double> check_us, fields_us, pdf_us, rule_us, all_us;
    QElapsedTimer t;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        // Runs across all the steps of one document, while t is started again for each step.
        QElapsedTimer whole;
        whole.start();
        t.start();
        QFile f(xml_paths[size_t(i)]);
        f.open(QIODevice::ReadOnly);
        const XmlCheckResult r = check_xml(f.readAll(), keys[size_t(i)]);
        check_us.push_back(t.nsecsElapsed() / 1000.0);
        // A refused XML has no fields to read, so it leaves a time in the first list only and the
        // other lists come out shorter.
        if (!r.ok) {
            ++refused;
            continue;
        }
        t.start();
        const DocumentFields fields = read_fields(*r.xml);
        fields_us.push_back(t.nsecsElapsed() / 1000.0);
        t.start();
        FolderInput in;
        in.page_ruc = s.ruc;
        in.page_period = YearMonth{2024, 7};
        in.clave = keys[size_t(i)];
        in.other_party = OtherParty{fields.contraparte_id, fields.contraparte_tipo_id, fields.type};
        const FolderDecision decision = decide_folder(in);
        rule_us.push_back(t.nsecsElapsed() / 1000.0);
        t.start();
        const bool pdf_ok = pdf_file_is_complete(pdf_paths[size_t(i)]);
        pdf_us.push_back(t.nsecsElapsed() / 1000.0);
        all_us.push_back(whole.nsecsElapsed() / 1000.0);
        // Adds one even when both conditions fail; the times already taken stay in the figures.
        if (!pdf_ok || decision.ruc != s.ruc)
            ++refused;
    }
    print("XML: leer del disco y comprobar", figures(check_us));
    print("XML: campos del comprobante", figures(fields_us));
    print("regla de carpeta", figures(rule_us));
    print("PDF: comprobar en el disco", figures(pdf_us));
    print("todo por documento (XML + PDF)", figures(all_us));
    if (refused)
        std::printf("ATENCIÓN: %d documentos rechazados\n", refused);

    t.start();
    const SummaryResult summary = MonthSummary::write(folder);
    const double total_ms = t.nsecsElapsed() / 1e6;
    std::printf("Resumen del mes de %d documentos: %.0f ms (%s, %lld bytes)\n", summary.documents, total_ms,
                summary.status == SummaryResult::Status::Written ? "escrito" : qPrintable(summary.warning),
                QFileInfo(summary.path).size());
    // Collecting is timed again on its own, to split the total above into reading the folder and
    // writing the workbook.
    t.start();
    MonthContents contents = MonthSummary::collect(folder);
    const double collect_ms = t.nsecsElapsed() / 1e6;
    contents.fingerprint += QStringLiteral("-otra"); // written again, not found up to date
    t.start();
    MonthSummary::write_contents(folder, contents);
    std::printf("  de ellos: leer la carpeta %.0f ms, escribir el libro %.0f ms\n", collect_ms, t.nsecsElapsed() / 1e6);
    // Refused documents are only reported above; the exit code depends on the first workbook
    // alone.
    return summary.status == SummaryResult::Status::Written ? 0 : 1;
}

} // namespace velarix::bench
