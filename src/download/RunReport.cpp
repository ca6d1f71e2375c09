/*
 * Keeps the counts and the ending of a run and turns them into log lines, the closing record and
 * the request for the completion dialog. The free functions judge a filled StatsRecord and word
 * its messages, while CuentaDeCorrida works on the live tally. For a row, empieza_fila takes a
 * snapshot and contar_pendientes_de_fila compares the tally with it. terminar settles the rows not
 * reached and belongs before resumen, which reads sin_procesar, corrects the counts while the
 * documents are closed, and then reports.
 */
#include "download/RunReport.h"

#include "download/FilesPerRow.h"

#include <algorithm>
#include <optional>

namespace velarix::download {

QString texto_sin_procesar(int documentos)
{
    return documentos == 1 ? QStringLiteral("Sin procesar: 1 documento")
                           : QStringLiteral("Sin procesar: %1 documentos").arg(documentos);
}

// The placeholders change meaning: in the singular form %1 is the total, in the plural it is the
// missing count and %2 the total.
QString texto_faltan(int faltan, int total)
{
    return faltan == 1 ? QStringLiteral("Falta 1 archivo de los %1 anunciados.").arg(total)
                       : QStringLiteral("Faltan %1 archivos de los %2 anunciados.").arg(faltan).arg(total);
}

QString texto_detenido(int sin_procesar)
{
    return sin_procesar == 1 ? QStringLiteral("Detenido por el usuario: 1 documento sin procesar.")
                             : QStringLiteral("Detenido por el usuario: %1 documentos sin procesar.").arg(sin_procesar);
}

// Files filed now and before cover the announcement, failures do not: 20 announced, 12 filed and 5
// from before leave 3. An unknown total also gives 0, so 0 alone does not prove that nothing is
// missing.
int archivos_faltantes(const core::StatsRecord& s)
{
    if (s.total_esperado <= 0)
        return 0;
    return std::max(0, s.total_esperado - (s.xml + s.pdf + s.ya_descargados));
}

bool todo_coincide(const core::StatsRecord& s)
{
    // A stopped run is refused even when its counts happen to match.
    if (s.fin == core::RunEnd::StoppedByUser)
        return false;
    if (s.total_esperado > 0) {
        if (archivos_faltantes(s) > 0)
            return false;
        if (s.es_emitidos)
            return true;
        // Each kind covers its half; which kind the files filed before were is not told apart.
        const int mitad = (s.total_esperado + 1) / 2;
        // A total of 20 gives halves of 10. With 6 XML, 6 PDF and 8 from before, both kinds reach
        // 14 and pass. With 12 XML, no PDF and 8 from before the total is covered as well, but the
        // PDF side stays at 8 and fails. An odd total rounds up, 21 to 11.
        return s.xml + s.ya_descargados >= mitad && s.pdf + s.ya_descargados >= mitad;
    }
    // Without a count only the two kinds can be weighed against each other.
    return s.es_emitidos || s.xml == s.pdf;
}

// Stricter than matching counts: equal numbers of XML and PDF do not make a run complete if a file
// failed or the run ended in another way than Completed.
bool descarga_completa(const core::StatsRecord& s)
{
    const bool sin_fallos = s.fallidos_pdf == 0 && (s.es_emitidos || s.fallidos_xml == 0);
    return s.fin == core::RunEnd::Completed && sin_fallos && todo_coincide(s);
}

QString razon_del_final(const core::StatsRecord& s)
{
    switch (s.fin) {
    case core::RunEnd::PageChanged:
        return QStringLiteral("La sesión del SRI terminó durante la descarga.");
    case core::RunEnd::BrowserLost:
        return QStringLiteral("Se perdió la conexión con Chrome.");
    case core::RunEnd::BrowserFrozen:
        return QStringLiteral("Chrome dejó de responder.");
    case core::RunEnd::NoSpace:
    case core::RunEnd::Error:
        // Without a text the reason stays empty, rather than a sentence that breaks off after its
        // colon.
        if (s.motivo.isEmpty())
            return {};
        return (s.no_iniciada ? QStringLiteral("No se inició la descarga: %1") : QStringLiteral("La descarga se interrumpió: %1"))
            .arg(s.motivo);
    case core::RunEnd::Completed:
    case core::RunEnd::StoppedByUser:
        break;
    }
    return {};
}

// Rows the count announced that the run never reached, as documents: neither filed nor failed.
// Counted once; nothing when no count was given.
std::optional<int> CuentaDeCorrida::contar_sin_procesar()
{
    const int por_fila = archivos_por_fila(es_emitidos);
    // Without a total the remainder cannot be known, and zero files per row would divide by zero
    // below. sin_procesar_contado is left as it was, so no count is claimed.
    if (total_esperado <= 0 || por_fila == 0)
        return std::nullopt;
    sin_procesar_contado = true;
    // 20 announced files at two per row are 10 documents; with 7 rows begun, 3 remain. The floor
    // at zero covers a table with more rows than were announced.
    sin_procesar = std::max(0, total_esperado / por_fila - tally.filas_trabajadas);
    return sin_procesar;
}

// The rows not reached are left for terminar to count. There detenida also keeps a failed return
// to page 1 from replacing StoppedByUser with Error.
void CuentaDeCorrida::detenido()
{
    detenida = true;
    fin = core::RunEnd::StoppedByUser;
    warning(QStringLiteral("Descarga detenida por el usuario."));
}

// The text serves twice: it is logged now at the interruption's own level, and kept as motivo,
// which razon_del_final quotes when fin is NoSpace or Error.
void CuentaDeCorrida::interrumpida(const RunInterrupted& r)
{
    fin = r.fin;
    motivo = r.texto;
    q.put_line(r.nivel, r.texto);
}

void CuentaDeCorrida::empieza_fila(bool con_xml)
{
    // Raised when the row begins, so a row broken off halfway counts as worked and not as
    // sin_procesar.
    ++tally.filas_trabajadas;
    al_empezar_fila = tally;
    fila_con_xml = con_xml;
    fila_con_pdf = DESCARGAR_PDF;
}

// A wanted file had no outcome if its filed, failed and earlier counts still add up to the sum in
// the snapshot; it then becomes a failure. If the XML sum went from 4 to 5 while the PDF sum is
// still 4, only a PDF failure is added. The snapshot must be the one empieza_fila took for this
// same row.
void CuentaDeCorrida::contar_pendientes_de_fila()
{
    const RunTally& a = al_empezar_fila;
    if (fila_con_xml
        && tally.total_ok_xml + tally.total_fallidos_xml + tally.ya_xml == a.total_ok_xml + a.total_fallidos_xml + a.ya_xml)
        ++tally.total_fallidos_xml;
    if (fila_con_pdf
        && tally.total_ok_pdf + tally.total_fallidos_pdf + tally.ya_pdf == a.total_ok_pdf + a.total_fallidos_pdf + a.ya_pdf)
        ++tally.total_fallidos_pdf;
    fila_terminada();
}

// Ends the run as Error, so that razon_del_final passes motivo on. When the total is known,
// counting here sets sin_procesar_contado, and terminar then neither counts nor warns again.
void CuentaDeCorrida::paginacion_detenida(const QString& motivo_pag)
{
    fin = core::RunEnd::Error;
    motivo = motivo_pag + QStringLiteral("; paginación detenida.");
    const auto sin_trabajar = contar_sin_procesar();
    if (!sin_trabajar)
        warning(QStringLiteral("%1; paginación detenida. No se sabe cuántas filas quedan sin procesar.").arg(motivo_pag));
    else if (*sin_trabajar == 0)
        warning(QStringLiteral("%1; paginación detenida.").arg(motivo_pag));
    else
        warning(QStringLiteral("%1; paginación detenida. %2.").arg(motivo_pag, texto_sin_procesar(*sin_trabajar)));
}

void CuentaDeCorrida::terminar()
{
    // Pages before the one the run began on were never worked.
    if (!detenida && pagina_1_fallida && !sin_procesar_contado)
        paginacion_detenida(QStringLiteral("La tabla no volvió a la página 1"));
    // Reached by runs that no pagination stop has counted, such as one the user stopped. With an
    // unknown total sin_procesar keeps its value.
    if (!sin_procesar_contado)
        contar_sin_procesar();
}

// Everything after the closing reads the tally as contar corrected it, so the log, the record and
// the dialog agree on the counts.
void CuentaDeCorrida::resumen(const ContextoDePagina& pagina)
{
    core::StatsRecord stats;
    bool contado = false;
    // Once the files lie where they stay: the counts, then the run's record line, which the
    // month workbooks written next list.
    const auto contar = [&](const CierreDeDocumentos& c) {
        // Set before the counts change, so that once this has begun the fallback below cannot run
        // it again and move the same files to failed twice.
        contado = true;
        // A file counts as filed only where the taxpayer's folder holds it.
        const auto fuera = [](int& contado_, int& fallidos, int n) {
            // With 3 filed and 1 of them outside, 2 stay filed and 1 turns into a failure, so the
            // sum is unchanged. The cap keeps a larger n from driving the counter below zero.
            n = std::min(n, contado_);
            contado_ -= n;
            fallidos += n;
        };
        fuera(tally.total_ok_xml, tally.total_fallidos_xml, c.ok_fuera_xml);
        fuera(tally.total_ok_pdf, tally.total_fallidos_pdf, c.ok_fuera_pdf);
        // Files of earlier runs that lie outside become failures of this run too, which lowers
        // ya_descargados below.
        fuera(tally.ya_xml, tally.total_fallidos_xml, c.ya_fuera_xml);
        fuera(tally.ya_pdf, tally.total_fallidos_pdf, c.ya_fuera_pdf);
        stats.xml = tally.total_ok_xml;
        stats.pdf = tally.total_ok_pdf;
        stats.fallidos_xml = tally.total_fallidos_xml;
        stats.fallidos_pdf = tally.total_fallidos_pdf;
        stats.es_emitidos = es_emitidos;
        stats.total_esperado = std::max(total_esperado, 0);
        stats.ya_descargados = tally.ya_xml + tally.ya_pdf;
        stats.sin_procesar = sin_procesar;
        stats.fin = fin;
        stats.motivo = motivo;
        stats.no_iniciada = no_iniciada;
        stats.contribuyente = tally.documentos.contribuyente;
        // Comes last because it reads the filled stats, from which it derives the ending and its
        // reason.
        registro.terminar(q, pagina, stats, tally);
    };
    const CierreDeDocumentos cierre = cerrar_documentos(q, tally.documentos, es_emitidos, pagina, contar);
    if (!contado) // the closing failed before the files were settled
        contar(CierreDeDocumentos{});
    const int ok = tally.total_ok_xml + tally.total_ok_pdf;
    const int ya = tally.ya_xml + tally.ya_pdf;
    info(QStringLiteral("\n") + QString(50, QLatin1Char('=')));
    info(QStringLiteral("PROCESO FINALIZADO"));
    info(QString(50, QLatin1Char('=')));
    if (!es_emitidos)
        info(QStringLiteral("XML descargados exitosamente: %1").arg(tally.total_ok_xml));
    info(QStringLiteral("PDF descargados exitosamente: %1").arg(tally.total_ok_pdf));
    if (ya > 0)
        info(QStringLiteral("Ya descargados antes: %1").arg(ya));
    if (!es_emitidos && tally.total_fallidos_xml > 0)
        warning(QStringLiteral("XML fallidos: %1").arg(tally.total_fallidos_xml));
    if (tally.total_fallidos_pdf > 0)
        warning(QStringLiteral("PDF fallidos: %1").arg(tally.total_fallidos_pdf));
    // Never tried is not failed; after a stop the user's own line says it.
    if (!detenida && sin_procesar > 0)
        warning(texto_sin_procesar(sin_procesar));
    info(QStringLiteral("Total procesado: %1 archivos").arg(ok));

    // A run is whole only when every announced file is filed, now or before, and none failed.
    const int xml = tally.total_ok_xml + tally.ya_xml;
    const int pdf = tally.total_ok_pdf + tally.ya_pdf;
    // An unknown total gives 0 here, so completo then rests on the failures and on XML against
    // PDF. With 20 announced, 12 filed now and 5 before, 3 are missing.
    const int faltan = total_esperado > 0 ? std::max(0, total_esperado - ok - ya) : 0;
    const bool sin_fallos = tally.total_fallidos_pdf == 0 && (es_emitidos || tally.total_fallidos_xml == 0);
    const bool completo = sin_fallos && faltan == 0 && (es_emitidos || xml == pdf);
    // A stopped run gets this line alone: neither the comparison of kinds nor the missing files
    // are reported, as the stop accounts for the shortfall.
    if (detenida) {
        info(texto_detenido(sin_procesar));
    } else {
        if (!es_emitidos) {
            if (completo)
                q.put_line(core::Level::Success,
                           // The log window marks a success line with its own "✓".
                           QStringLiteral("Verificación: XML y PDF coinciden (%1 de cada uno)").arg(xml));
            else if (xml != pdf) // equal counts that fall short: the "Faltan" line says it
                warning(QStringLiteral("⚠ Advertencia: XML (%1) y PDF (%2) no coinciden")
                            .arg(QString::number(xml), QString::number(pdf)));
        }
        if (faltan > 0)
            warning(texto_faltan(faltan, total_esperado));
    }
    // Known once the closing has returned, so these fields are filled in after the record line was
    // written and reach the dialog alone.
    stats.resumenes = cierre.resumenes;
    stats.resumenes_no_actualizados = cierre.no_actualizados;
    stats.carpeta = cierre.carpeta;
    q.put(core::CompletionDialogRequest{stats});
}

} // namespace velarix::download
