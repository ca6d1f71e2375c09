#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "download/RowFile.h"
#include "webdriver/Session.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velarix::download {

inline constexpr bool DESCARGAR_XML = true;
inline constexpr bool DESCARGAR_PDF = true;

// Header candidates (normalised form) and the positions used when no header matches.
inline const QStringList CANDIDATOS_CLAVE = {
    QStringLiteral("clave de acceso / nro de autorizacion"), QStringLiteral("clave de acceso"),
    QStringLiteral("nro de autorizacion"), QStringLiteral("autorizacion")};
inline constexpr int IDX_CLAVE_DEFECTO = 3;
inline const QStringList CANDIDATOS_TIPO_SERIE = {
    QStringLiteral("tipo y serie de comprobante"), QStringLiteral("tipo y serie"), QStringLiteral("tipo serie"),
    QStringLiteral("tipo"), QStringLiteral("serie"), QStringLiteral("comprobante")};
inline constexpr int IDX_TIPO_SERIE_DEFECTO = 0;
inline constexpr int LARGO_CLAVE = 52;

// Files a run fetches for each row: the PDF, and the XML of a received document.
constexpr int archivos_por_fila(bool emitidos)
{
    return (DESCARGAR_PDF ? 1 : 0) + (DESCARGAR_XML && !emitidos ? 1 : 0);
}

// One whole download run. Every outcome reaches the window through the queue, and the last
// message of every run is exactly one "done".
void ejecutar_descarga(std::shared_ptr<webdriver::Session> driver, core::LogQueue& log_queue,
                       int total_esperado = 0, std::shared_ptr<core::Event> stop_event = {},
                       std::shared_ptr<core::Event> pause_event = {});

} // namespace velarix::download
