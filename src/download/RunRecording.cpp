/*
 * Writes what became of a run into the record of the queried month: a line when it starts, and one
 * when it ends that says where the files of the noted rows went. While the run works,
 * anotar_archivo and anotar_ya gather paths in tally.filas_anotadas; RegistroDeCorrida::terminar
 * turns them into places seen from the month folder, counts them and appends the closing line.
 * empezar comes first, because it sets the id, day and type that both lines share. Errors and
 * notices from append_record end up in the log as warnings.
 */
#include "download/RunRecording.h"

#include "core/UserFolders.h"
#include "documents/DocumentFields.h"
#include "documents/RunRecord.h"
#include "documents/XmlCheck.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "download/RowFile.h"
#include "download/RunReport.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>

namespace velarix::download {

namespace {

// Shared by the whole process and atomic, so avisar_cierre may set it from another thread than the
// one final_de reads it on. Nothing here sets it back to false.
std::atomic<bool> cerrando{false};

// The order decides: a closing window outranks whatever the run reported, and a run that did not
// start outranks its fin. NoSpace and Error leave the switch for descarga_completa, which demands
// Completed, so they come out as Incompleta.
documents::RunEnding final_de(const core::StatsRecord& s)
{
    using documents::RunEnding;
    if (cerrando.load())
        return RunEnding::Cerrada;
    if (s.no_iniciada)
        return RunEnding::NoIniciada;
    switch (s.fin) {
    case core::RunEnd::StoppedByUser: return RunEnding::Detenida;
    case core::RunEnd::PageChanged: return RunEnding::SesionTerminada;
    case core::RunEnd::BrowserLost: return RunEnding::NavegadorPerdido;
    case core::RunEnd::BrowserFrozen: return RunEnding::NavegadorCongelado;
    case core::RunEnd::Completed:
    case core::RunEnd::NoSpace:
    case core::RunEnd::Error: break;
    }
    return descarga_completa(s) ? RunEnding::Completa : RunEnding::Incompleta;
}

// Cleaned because destino uses it as a text prefix of cleaned paths; a doubled or trailing
// separator would make that comparison miss.
QString base_del_archivo()
{
    return QDir::cleanPath(core::DEST_BASE());
}

// Where a file went, seen from the query's month folder; paths elsewhere are kept under the
// archive's root so that a copied archive still reads them.
documents::RecordedFile destino(const QString& kind, QString ruta, const QString& consulta, const QString& ruc)
{
    documents::RecordedFile f;
    f.kind = kind;
    if (ruta.isEmpty())
        return f; // Falta
    const QString base = base_del_archivo();
    // A file that waited for its taxpayer has moved under it since.
    const QString espera = base + QLatin1Char('/') + SIN_CONTRIBUYENTE + QLatin1Char('/');
    ruta = QDir::cleanPath(ruta);
    // The move is inferred: the noted path lies under the waiting folder, but no file is there any
    // more. mid starts one character early to keep the slash, so base/SIN_CONTRIBUYENTE/x/a.xml
    // becomes base/R/x/a.xml for a taxpayer folder R. A file still waiting keeps its path.
    if (ruta.startsWith(espera) && !QFileInfo::exists(ruta))
        ruta = base + QLatin1Char('/') + normalize_filename(ruc) + ruta.mid(espera.size() - 1);
    const QFileInfo fi(ruta);
    const QString carpeta = QDir::cleanPath(fi.absolutePath());
    const QString relativa = ruta.startsWith(base + QLatin1Char('/')) ? ruta.mid(base.size() + 1) : ruta;
    // Tested before the month and the taxpayer: a review folder is known by its name alone, so its
    // files count as Revisar wherever it lies.
    if (QFileInfo(carpeta).fileName() == documents::review_folder_name()) {
        f.went = documents::FileWent::Revisar;
        f.path = relativa;
    } else if (carpeta == consulta) {
        f.went = documents::FileWent::Aqui;
        f.path = fi.fileName();
    } else {
        // The closing slash keeps another taxpayer, whose folder name merely begins with this one,
        // from passing as the same.
        const QString del_contribuyente = base + QLatin1Char('/') + normalize_filename(ruc) + QLatin1Char('/');
        f.went = ruta.startsWith(del_contribuyente) ? documents::FileWent::OtroMes : documents::FileWent::OtroContribuyente;
        f.path = relativa;
    }
    return f;
}

// The name the received documents give the taxpayer (buyer, supplier, retained party).
QString nombre_del_contribuyente(const std::vector<FilaAnotada>& filas, const QString& ruc)
{
    int leidos = 0;
    for (const FilaAnotada& f : filas) {
        // Rows without an XML do not use up the limit, because the empty test comes before the
        // increment. At most five files are opened, however many rows the run had.
        if (f.xml.isEmpty() || ++leidos > 5)
            continue;
        QFile file(f.xml);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const documents::XmlCheckResult r = documents::check_xml(file.read(4 * 1024 * 1024), QString());
        if (!r.ok)
            continue;
        // Remission guides are passed over whatever name they carry. Comparing ten characters lets
        // a ten-digit identity number match the thirteen-digit RUC that begins with it.
        const documents::DocumentFields d = documents::read_fields(*r.xml);
        if (d.type != documents::DocumentType::GuiaRemision && !d.contraparte_nombre.isEmpty()
            && d.contraparte_id.left(10) == ruc.left(10))
            return d.contraparte_nombre;
    }
    return {};
}

void avisar(core::LogQueue& q, const QString& error, const QString& aviso)
{
    if (!aviso.isEmpty())
        q.put_line(core::Level::Warning, aviso);
    if (!error.isEmpty())
        q.put_line(core::Level::Warning, QStringLiteral("Registro de descargas: %1").arg(error));
}

} // namespace

void avisar_cierre()
{
    cerrando.store(true);
}

// The row is found by comparing the last entry with filas_trabajadas, so a row's files must be
// noted before the next row begins. In row 7 the first call adds the entry and the call for the
// other kind completes it; a repeated call for one kind replaces its path, even with an empty one.
void anotar_archivo(RunTally& tally, const QString& clave, bool es_xml, const QString& ruta)
{
    std::vector<FilaAnotada>& filas = tally.filas_anotadas;
    if (filas.empty() || filas.back().fila != tally.filas_trabajadas)
        filas.push_back(FilaAnotada{tally.filas_trabajadas, clave, {}, {}, false, false});
    FilaAnotada& f = filas.back();
    f.clave = clave; // the XML may have named the row's key
    (es_xml ? f.xml : f.pdf) = ruta;
    (es_xml ? f.xml_visto : f.pdf_visto) = true;
}

// The paths are worked out through Destino from the page's context, not searched for on disk. The
// XML is named after the key, the PDF after base_pdf.
void anotar_ya(RunTally& tally, const ContextoDePagina& p, const QString& clave, const QString& base_pdf, bool xml_ya,
               bool pdf_ya)
{
    if (xml_ya)
        anotar_archivo(tally, clave, true,
                       p.destino.destino_de_archivo(p.ruc, p.year, p.month, clave, QStringLiteral("xml"), p.tipo_tabla, clave).ruta());
    if (pdf_ya)
        anotar_archivo(tally, clave, false,
                       p.destino.destino_de_archivo(p.ruc, p.year, p.month, base_pdf, QStringLiteral("pdf"), p.tipo_tabla, clave).ruta());
}

void RegistroDeCorrida::empezar(webdriver::Session& d, core::LogQueue& q, const ContextoDePagina& p, int total_esperado)
{
    if (!p.periodo_visible)
        return;
    const portal::FiltrosConsulta filtros = portal::detectar_filtros_consulta(d);
    dia = filtros.dia.value_or(0);
    tipo = filtros.tipo.value_or(QString());
    // Made before the taxpayer check, so that a run without a starting line still has an id, day
    // and type for its closing one.
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!p.ruc_visible)
        return; // the documents name the taxpayer: the end goes to its month
    documents::RecordLine l;
    l.run = id;
    l.when = QDateTime::currentDateTime();
    l.emitidos = portal::es_tabla_emitidos(p.tipo_tabla);
    l.filters = {p.year.toInt(), p.month.toInt(), dia ? std::optional(dia) : std::nullopt,
                 tipo.isEmpty() ? std::nullopt : std::optional(tipo)};
    // total_esperado counts files, the record counts documents: 20 files at two per row are
    // announced as 10. Without a positive total, announced stays unset.
    const int por_fila = archivos_por_fila(l.emitidos);
    if (total_esperado > 0 && por_fila > 0)
        l.announced = total_esperado / por_fila;
    QString aviso;
    avisar(q, documents::append_record(p.destino.carpeta_de_consulta(p.ruc, p.year, p.month, p.tipo_tabla), l, &aviso), aviso);
}

void RegistroDeCorrida::terminar(core::LogQueue& q, const ContextoDePagina& p, const core::StatsRecord& s,
                                 const RunTally& tally)
{
    // Without a period or a taxpayer there is no month to keep it in.
    if (!p.periodo_visible || p.ruc == SIN_CONTRIBUYENTE || p.ruc.isEmpty())
        return;
    // A std::exception from here on becomes a log warning, so a record that cannot be written does
    // not cut short the summary that called this.
    try {
        documents::RecordLine l;
        l.fin = true;
        l.run = id;
        l.when = QDateTime::currentDateTime();
        l.emitidos = s.es_emitidos;
        l.filters = {p.year.toInt(), p.month.toInt(), dia ? std::optional(dia) : std::nullopt,
                     tipo.isEmpty() ? std::nullopt : std::optional(tipo)};
        const int por_fila = archivos_por_fila(s.es_emitidos);
        if (s.total_esperado > 0 && por_fila > 0)
            l.announced = s.total_esperado / por_fila;
        else if (tally.filas_trabajadas == 0 && s.fin == core::RunEnd::Completed && !s.no_iniciada)
            l.announced = 0; // the count said none, and the run walked the table and found none
        l.ending = final_de(s);
        l.reason = razon_del_final(s);

        // Cleaned like the folder destino compares it with; otherwise files of the queried month
        // could be taken for another month's.
        const QString consulta = QDir::cleanPath(p.destino.carpeta_de_consulta(p.ruc, p.year, p.month, p.tipo_tabla));
        l.has_rows = true;
        l.rows.reserve(tally.filas_anotadas.size());
        int completas = 0;
        for (const FilaAnotada& f : tally.filas_anotadas) {
            documents::RecordedRow r;
            r.clave = f.clave;
            // Issued documents are recorded with their PDF alone, so the absence of an XML does
            // not make their rows incomplete.
            if (!s.es_emitidos)
                r.files.push_back(destino(QStringLiteral("xml"), f.xml, consulta, p.ruc));
            r.files.push_back(destino(QStringLiteral("pdf"), f.pdf, consulta, p.ruc));
            // A row is whole when its files were filed somewhere, even under another month or
            // taxpayer; a single missing or refused file spoils it.
            bool entera = true;
            for (const documents::RecordedFile& x : r.files) {
                entera = entera && x.went != documents::FileWent::Falta && x.went != documents::FileWent::Revisar;
                l.refused += x.went == documents::FileWent::Revisar ? 1 : 0;
                l.elsewhere += x.went == documents::FileWent::OtroMes || x.went == documents::FileWent::OtroContribuyente ? 1 : 0;
            }
            completas += entera ? 1 : 0;
            l.rows.push_back(std::move(r));
        }
        l.filed = completas;
        // With 10 announced and 8 whole rows, 2 are missing, including rows the run did not reach.
        // Without an announcement only the noted rows can be weighed: 9 rows with 8 whole give 1.
        // The test asks whether a value is present, so an announced 0 takes the first branch and
        // gives 0.
        l.missing = l.announced ? std::max(0, *l.announced - completas) : int(l.rows.size()) - completas;
        if (!s.es_emitidos)
            l.taxpayer = nombre_del_contribuyente(tally.filas_anotadas, p.ruc);
        QString aviso;
        avisar(q, documents::append_record(consulta, l, &aviso), aviso);
    } catch (const std::exception& e) {
        q.put_line(core::Level::Warning, QStringLiteral("Registro de descargas: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace velarix::download
