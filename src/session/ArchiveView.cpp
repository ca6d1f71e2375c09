/*
 * Turns a scan of the archive folders into a grid of months by taxpayer, and rewrites the archive
 * workbook from a scan of its own. The month list is fixed first and the rows of both directions
 * are built against it, so a cell's index in its row is its month's index in meses. The mutex
 * around the workbook write is the only state that outlives a call.
 */
#include "session/ArchiveView.h"

#include "core/UserFolders.h"
#include "documents/ArchiveScan.h"
#include "documents/ArchiveWorkbook.h"
#include "documents/RunRecord.h"

#include <QDate>
#include <QDir>

#include <algorithm>
#include <mutex>
#include <set>

namespace velarix::session {

namespace {

CeldaDelArchivo celda_de(const documents::ArchiveMonth& m)
{
    const documents::ArchiveCell c = documents::archive_cell(m);
    return {ClaseDeCelda(int(c.kind)), c.text, c.detail, m.folder};
}

// celda_de and color_de_celda cast between the two enums by number, so both must list their kinds
// in the same order; the last value shifts when a kind is inserted before it on one side only.
static_assert(int(ClaseDeCelda::SinAcceso) == int(documents::ArchiveCellKind::SinAcceso));

std::vector<FilaDelArchivo> filas_de(const std::vector<documents::ArchiveTaxpayer>& contribuyentes,
                                     const std::vector<std::pair<int, int>>& meses)
{
    std::vector<FilaDelArchivo> out;
    out.reserve(contribuyentes.size());
    for (const documents::ArchiveTaxpayer& t : contribuyentes) {
        FilaDelArchivo f{t.ruc, t.name, {}};
        f.celdas.reserve(meses.size());
        for (const auto& ym : meses) {
            const auto it = t.months.find(ym);
            // A month without a folder still takes its slot as an empty cell; skipping it would
            // move later cells under the wrong month.
            f.celdas.push_back(it == t.months.end() ? CeldaDelArchivo{} : celda_de(it->second));
        }
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace

QString color_de_celda(ClaseDeCelda c)
{
    return documents::cell_colour(documents::ArchiveCellKind(int(c)));
}

QString titulo_de_mes(int year, int month)
{
    return documents::month_heading(year, month);
}

VistaDelArchivo vista_del_archivo(const documents::ArchiveState& archivo, std::optional<int> anio,
                                  std::pair<int, int> hasta)
{
    VistaDelArchivo v;
    if (anio) {
        for (int m = 1; m <= 12; ++m)
            v.meses.push_back({*anio, m});
    } else {
        int y = hasta.first, m = hasta.second;
        // Walks back from hasta, inserting at the front to end up oldest first: {2024, 3} gives
        // March 2023 to March 2024.
        for (int i = 0; i < 13; ++i) {
            v.meses.insert(v.meses.begin(), {y, m});
            if (--m == 0) {
                m = 12;
                --y;
            }
        }
    }
    v.recibidos = filas_de(archivo.recibidos, v.meses);
    v.emitidos = filas_de(archivo.emitidos, v.meses);
    for (const documents::ArchiveOther& o : archivo.otros)
        v.otros.push_back({o.path, o.files});
    v.sin_acceso = archivo.sin_acceso;
    // Collected from every scanned month, not just those in view, so the selector can offer years
    // outside the grid.
    std::set<int, std::greater<>> anios;
    for (const auto* lista : {&archivo.recibidos, &archivo.emitidos})
        for (const auto& t : *lista)
            for (const auto& [ym, m] : t.months)
                anios.insert(ym.first);
    v.anios.assign(anios.begin(), anios.end());
    return v;
}

VistaDelArchivo leer_vista_del_archivo(std::optional<int> anio)
{
    const QDate hoy = QDate::currentDate();
    return vista_del_archivo(documents::scan_archive(core::DEST_BASE()), anio, {hoy.year(), hoy.month()});
}

EstadoDelArchivoEscrito escribir_estado_del_archivo()
{
    // Two runs ending close together share the one temporary file beside the workbook.
    static std::mutex uno_a_la_vez;
    // Held over the scan too, so a run that waited scans after the earlier write has ended.
    const std::lock_guard lock(uno_a_la_vez);
    const QString raiz = core::DEST_BASE();
    const documents::SummaryResult r = documents::write_archive_workbook(raiz, documents::scan_archive(raiz));
    EstadoDelArchivoEscrito out;
    out.ruta = r.path;
    out.escrito = r.status == documents::SummaryResult::Status::Written;
    if (r.status == documents::SummaryResult::Status::Failed || r.status == documents::SummaryResult::Status::RenameFailed)
        out.aviso = r.warning;
    out.notas = r.notes;
    return out;
}

} // namespace velarix::session
