#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "download/RowFile.h"
#include "webdriver/Session.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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

// The frame index of a label such as "CompRecibidos_iframe[1]", or nothing for a table in the page.
std::optional<int> _indice_marco(const QString& tipo_tabla);
// Puts the browser in the document that holds the table: the top document, then the table's frame.
void _entrar_documento_tabla(webdriver::Session& driver, const QString& tipo_tabla);

// One whole download run. Every outcome reaches the window through the queue, and the last
// message of every run is exactly one "done".
void ejecutar_descarga(std::shared_ptr<webdriver::Session> driver, core::LogQueue& log_queue,
                       int total_esperado = 0, std::shared_ptr<core::Event> stop_event = {},
                       std::shared_ptr<core::Event> pause_event = {});

} // namespace velarix::download
