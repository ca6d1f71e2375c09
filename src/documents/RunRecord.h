#pragma once

// The record of the runs that worked a month, kept in the month folder itself as one JSON object
// a line (".velarix-registro.jsonl"). It holds no document content beyond access keys, file names
// and the taxpayer's name. Qt Core only.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velarix::documents {

inline const QString RECORD_FILE_NAME = QStringLiteral(".velarix-registro.jsonl");
// Past this size the file is rewritten without the rows of its older runs.
inline constexpr qint64 RECORD_MAX_BYTES = 2LL * 1024 * 1024;
// The latest runs whose rows are kept.
inline constexpr int RECORD_RUNS_WITH_ROWS = 3;

enum class RunEnding { Completa, Incompleta, Detenida, SesionTerminada, NavegadorPerdido, NavegadorCongelado, Cerrada, NoIniciada };
QString ending_word(RunEnding e);
std::optional<RunEnding> ending_from_word(const QString& w);
// "Sesión del SRI terminada": how a sheet or a window says it.
QString ending_text(RunEnding e);

// Where one file of a row went.
enum class FileWent { Aqui, OtroMes, OtroContribuyente, Revisar, Falta };
QString went_word(FileWent w);
std::optional<FileWent> went_from_word(const QString& w);

struct RecordedFile {
    QString kind;  // "xml" or "pdf"
    FileWent went = FileWent::Falta;
    QString path;  // Aqui: the file name; elsewhere: the path under the archive root, with '/'; Falta: empty
    bool operator==(const RecordedFile&) const = default;
};

struct RecordedRow {
    QString clave;
    std::vector<RecordedFile> files;
    bool operator==(const RecordedRow&) const = default;
};

// The query's filters as the page showed them; absent ones cover the whole month and every type.
struct RunFilters {
    int year = 0, month = 0;
    std::optional<int> day;
    std::optional<QString> type; // as the drop-down names it
    bool whole() const { return !day && !type; }
    bool operator==(const RunFilters&) const = default;
};
// "todo el mes", "día 5", "Factura", "día 5, Factura".
QString filters_text(const RunFilters& f);

// One line of the record: a run's start, or its end with what it did.
struct RecordLine {
    bool fin = false;
    QString run;        // the run's id, shared by its two lines
    QDateTime when;
    bool emitidos = false;
    RunFilters filters;
    std::optional<int> announced; // documents the portal listed; none when the count was not read
    // Only on a fin line:
    RunEnding ending = RunEnding::Incompleta;
    QString reason;     // the completion dialog's reason line
    QString taxpayer;   // the name the documents give the taxpayer
    int filed = 0;      // documents whose every file was filed
    int refused = 0;    // files kept for review
    int missing = 0;    // documents the run left short (never reached ones included)
    int elsewhere = 0;  // files filed in another month's or taxpayer's folder
    bool has_rows = false;
    std::vector<RecordedRow> rows;
};

QByteArray line_json(const RecordLine& l);
// Nothing for a line that does not parse or is not ours (no "v").
std::optional<RecordLine> parse_line(const QByteArray& text);

// What a month's record says, in the order written.
struct MonthRecord {
    std::vector<RecordLine> lines;
    int unreadable = 0; // lines that did not parse
    int foreign = 0;    // lines that are not ours
    bool exists = false;
};
MonthRecord read_record(const QString& month_folder);

// Appends one whole line and flushes it; a torn last line gets its line break first. Past
// RECORD_MAX_BYTES the file is rewritten, through a temporary file beside it, with rows kept
// only for the latest runs. The folder is made when missing. Empty on success, else why (Spanish).
// `warning` gets a line, once per file in this process, when the file holds lines not ours.
QString append_record(const QString& month_folder, const RecordLine& line, QString* warning = nullptr);

} // namespace velarix::documents
