#include "session/RunSummary.h"

#include "download/RunReport.h"

#include <QDir>

#include <algorithm>

namespace velarix::session {

int archivos_faltantes(const core::StatsRecord& s)
{
    return download::archivos_faltantes(s);
}

bool descarga_completa(const core::StatsRecord& s)
{
    return download::descarga_completa(s);
}

QString razon_del_final(const core::StatsRecord& s)
{
    return download::razon_del_final(s);
}

bool todo_coincide(const core::StatsRecord& s)
{
    return download::todo_coincide(s);
}

QString titulo_del_resumen(const core::StatsRecord& s)
{
    return descarga_completa(s) ? QStringLiteral("Descarga Completada") : QStringLiteral("Descarga Incompleta");
}

QString estado_al_terminar(const core::StatsRecord& s)
{
    // The missing count stays in sight with why the run ended.
    if (s.fin == core::RunEnd::BrowserLost) {
        core::StatsRecord sin_causa = s;
        sin_causa.fin = core::RunEnd::Error;
        return estado_al_terminar(sin_causa) + QStringLiteral(" (Chrome se cerró)");
    }
    if (s.fin == core::RunEnd::StoppedByUser)
        return QStringLiteral("Estado: Descarga detenida por el usuario");
    if (descarga_completa(s))
        return QStringLiteral("Estado: Descarga completada");
    if (s.no_iniciada)
        return QStringLiteral("Estado: Descarga no iniciada");
    const int faltan = archivos_faltantes(s);
    if (faltan == 1)
        return QStringLiteral("Estado: Descarga incompleta - falta 1 archivo");
    if (faltan > 1)
        return QStringLiteral("Estado: Descarga incompleta - faltan %1 archivos").arg(faltan);
    return QStringLiteral("Estado: Descarga incompleta");
}

std::vector<LineaResumen> lineas_del_resumen(const core::StatsRecord& s)
{
    using F = LineaResumen::Forma;
    const bool recibidos = !s.es_emitidos;
    std::vector<LineaResumen> out;
    const auto linea = [&](F forma, const QString& texto, Tono tono = Tono::Normal) {
        out.push_back({forma, texto, tono});
    };
    const auto separador = [&] { out.push_back({F::Separador, {}, Tono::Normal}); };

    if (descarga_completa(s)) {
        linea(F::Titulo, QStringLiteral("Descarga completada"), Tono::Info);
    } else {
        linea(F::Titulo, QStringLiteral("Descarga incompleta"), Tono::Info);
        if (const QString razon = razon_del_final(s); !razon.isEmpty())
            linea(F::Razon, razon, Tono::Aviso);
    }
    if (recibidos)
        linea(F::Conteo, QStringLiteral("XML descargados: %1").arg(s.xml));
    linea(F::Conteo, QStringLiteral("PDF descargados: %1").arg(s.pdf));
    if (s.ya_descargados > 0)
        linea(F::Conteo, QStringLiteral("Ya descargados antes: %1").arg(s.ya_descargados));

    // Never tried is not failed; after a stop the user's own line says it.
    const int sin_procesar = s.fin == core::RunEnd::StoppedByUser ? 0 : s.sin_procesar;
    if ((recibidos && s.fallidos_xml > 0) || s.fallidos_pdf > 0 || sin_procesar > 0) {
        separador();
        linea(F::Encabezado, QStringLiteral("Advertencias:"), Tono::Aviso);
        if (recibidos && s.fallidos_xml > 0)
            linea(F::Detalle, QStringLiteral("XML fallidos: %1").arg(s.fallidos_xml), Tono::Aviso);
        if (s.fallidos_pdf > 0)
            linea(F::Detalle, QStringLiteral("PDF fallidos: %1").arg(s.fallidos_pdf), Tono::Aviso);
        if (sin_procesar > 0)
            linea(F::Detalle, download::texto_sin_procesar(sin_procesar), Tono::Aviso);
    }

    if (s.fin == core::RunEnd::StoppedByUser) {
        // What the user chose not to fetch is neither a failure nor a match.
        separador();
        linea(F::Detalle, download::texto_detenido(s.sin_procesar), Tono::Info);
    } else if (!todo_coincide(s)) {
        separador();
        // Equal counts that fall short: the "Faltan" line says it.
        if (recibidos && s.xml != s.pdf)
            linea(F::Detalle, QStringLiteral("⚠ Advertencia: Las cantidades no coinciden"), Tono::Aviso);
        if (const int faltan = archivos_faltantes(s); faltan > 0)
            linea(F::Detalle, download::texto_faltan(faltan, s.total_esperado), Tono::Aviso);
    } else if (recibidos) {
        // Issued documents have no coincidence line: a PDF alone has nothing to match.
        separador();
        linea(F::Detalle, QStringLiteral("✓ Verificación: Todas las descargas coinciden"), Tono::Exito);
    }
    // The documents are complete either way: only the month's list waits for the next run.
    // Only a file held open is guessed to be open; a full or read-only disk says so.
    for (const core::ResumenNoActualizado& r : s.resumenes_no_actualizados)
        linea(F::Detalle,
              QStringLiteral("⚠ Resumen no actualizado: %1 (%2). Se actualizará en la próxima descarga.")
                  .arg(QDir::toNativeSeparators(r.ruta), r.causa.isEmpty() ? QStringLiteral("¿está abierto?") : r.causa),
              Tono::Aviso);
    return out;
}

} // namespace velarix::session
