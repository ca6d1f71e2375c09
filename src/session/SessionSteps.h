#pragma once

// The steps of one whole job that the window and the terminal runner both take, written once:
// opening the browser on the portal, seeing the result table, counting what a run will file and
// starting the download worker. Qt Core only; who shows the messages is the caller's business.

#include "core/Event.h"
#include "core/LogCallback.h"
#include "core/LogQueue.h"
#include "core/Worker.h"
#include "portal/TableLocator.h"
#include "webdriver/Session.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velarix::session {

// Longest wait for the start page to report "complete", then the pause after it (or after
// giving up), in the program's seconds.
inline constexpr double READY_LIMIT_S = 15.0;
inline constexpr double READY_POLL_S = 0.25;
inline constexpr double PAUSE_AFTER_READY_S = 2.0;
inline constexpr double PAUSE_NOT_READY_S = 5.0;

// What the user is told to do once the portal's start page is up, in order.
const std::vector<core::LogLine>& instrucciones();

// The automated Chrome on the private profile, downloading into the temporary folder.
std::shared_ptr<webdriver::Session> construir_navegador(const core::LogCallback& log,
                                                        const std::shared_ptr<core::Event>& cancel);
// The start page's own load limit, in the program's seconds (the driver's default is minutes).
inline constexpr double PAGE_LOAD_LIMIT_S = 30.0;

// Loads the portal's start page within PAGE_LOAD_LIMIT_S. Answers why the portal is not on screen
// ("HTTP 500", "tiempo agotado", "net::ERR_UNSAFE_PORT"), or nothing when it is: Chrome's own error
// page and an error answer are no loaded portal. Throws what the browser threw when the failure
// was not the page's (a browser that is gone, say).
std::optional<QString> cargar_inicio(webdriver::Session& driver);
// Polls document.readyState until "complete" (at most READY_LIMIT_S), then pauses 2 s, or 5 s
// when the page never got there or the script failed. True when the page was complete.
bool esperar_pagina_lista(webdriver::Session& driver);

enum class Sonda { Vivo, Perdido, Dudoso };
// Asks the browser whether it still answers.
Sonda sondear_navegador(webdriver::Session& driver);
// The code of a start page whose load failed ("net::ERR_NAME_NOT_RESOLVED", "tiempo agotado"), or
// nothing when the failure was not the page's (a browser that is gone, say).
std::optional<QString> codigo_de_carga_fallida(const std::exception& e);
// The error line that names, in Spanish, why the portal could not be loaded (Chrome's code goes to
// the support log).
QString portal_inalcanzable(const QString& causa);
// What the user does then: Chrome itself is fine.
inline const QString CHROME_ABIERTO_RECARGA =
    QStringLiteral("Chrome está abierto. Revisa tu conexión a internet y vuelve a cargar la página del SRI en Chrome.");
// That, or, when the portal answered with an error, to try later.
QString que_hacer_sin_portal(const QString& causa);
inline const QString TITULO_PORTAL_NO_CARGADO = QStringLiteral("No se pudo cargar el portal del SRI");
inline const QString ESTADO_PORTAL_NO_CARGADO = QStringLiteral("Estado: No se pudo cargar el portal del SRI");

// The result table as the table watch sees it (the browser is left where it was found).
portal::LocatedTable buscar_tabla(webdriver::Session& driver);
// Whether the table on screen lists issued documents; received when it cannot be told.
bool tabla_es_emitidos(webdriver::Session& driver);
// Files one row brings: the PDF, plus the XML for received documents.
int archivos_por_fila(bool emitidos);
// Data rows over all pages, the count's messages going to the queue.
int contar_filas(webdriver::Session& driver, core::LogQueue& log_queue);
// The taxpayer number of the query on screen, read from the top document; none when not shown.
std::optional<QString> leer_ruc(webdriver::Session& driver);

// Whether any Chrome runs, the user's as well; false when that cannot be told within 3 s.
bool chrome_abierto();
// Ends the Chrome and ChromeDriver processes on the program's own profile, and nothing else.
void terminar_procesos_propios();

// The window is closing: the run that ends now records that it ended with it.
void avisar_cierre();

// Starts ejecutar_descarga on a worker; the caller joins it or abandons it.
core::Worker iniciar_trabajador_descarga(std::shared_ptr<webdriver::Session> driver, core::LogQueue& log_queue,
                                          int total_esperado, std::shared_ptr<core::Event> stop,
                                          std::shared_ptr<core::Event> pause);

} // namespace velarix::session
