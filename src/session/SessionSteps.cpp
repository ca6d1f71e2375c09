/*
 * Carries a job from an opened browser to a running download, mostly by handing each step to the
 * browser, portal and download layers. The logic of its own lies in loading the start page:
 * cargar_inicio turns a failed load into a short cause string, and portal_inalcanzable and
 * que_hacer_sin_portal later choose their wording from that string's prefix. The cause is
 * therefore a small protocol between these functions, and changing its spelling in one place
 * changes the messages elsewhere. Exceptions that mean the browser itself is gone are kept apart
 * from page failures throughout.
 */
#include "session/SessionSteps.h"

#include "browser/BuildDriver.h"
#include "browser/PortalAddress.h"
#include "browser/ProcessTools.h"
#include "browser/ProfileFolder.h"
#include "core/Pacing.h"
#include "core/SupportLog.h"
#include "core/UserFolders.h"
#include "download/DownloadLoop.h"
#include "download/RunRecording.h"
#include "portal/QueryContext.h"
#include "webdriver/Errors.h"

#include <QJsonObject>

#include <chrono>

namespace velarix::session {

using core::Pacing;

const std::vector<core::LogLine>& instrucciones()
{
    static const std::vector<core::LogLine> lines{
        {core::Level::Success, QStringLiteral("Página principal del SRI cargada.")},
        {core::Level::Warning, QStringLiteral("INSTRUCCIONES:")},
        {core::Level::Info, QStringLiteral("1. Inicia sesión en el SRI desde esta página")},
        {core::Level::Info, QStringLiteral("2. Resuelve el captcha si aparece")},
        {core::Level::Info, QStringLiteral("3. Navega manualmente a la página de comprobantes (Recibidos o Emitidos)")},
        {core::Level::Info, QStringLiteral("4. Configura los filtros de tu consulta (año, mes, etc.)")},
        {core::Level::Info, QStringLiteral("5. Presiona 'Consultar' para ver la tabla de comprobantes")},
        {core::Level::Info, QStringLiteral("6. Una vez que veas la tabla, el botón 'Iniciar Descarga' se habilitará automáticamente")},
        {core::Level::Warning, QStringLiteral("IMPORTANTE: No cierres esta ventana de Chrome mientras el script esté ejecutándose.")},
    };
    return lines;
}

std::shared_ptr<webdriver::Session> construir_navegador(const core::LogCallback& log,
                                                        const std::shared_ptr<core::Event>& cancel)
{
    return browser::build_driver(core::TEMP_DOWNLOADS_DIR(), log, cancel);
}

namespace {

// Chrome's own error page, or a navigation entry without an answer or with an error status.
std::optional<QString> causa_en_la_pagina(webdriver::Session& driver)
{
    // Stays an empty object if the script returns none, in which case the defaults below lead to
    // "no cause found".
    QJsonObject p;
    try {
        p = driver
                .execute_script(QStringLiteral(
                    "var n = performance.getEntriesByType('navigation')[0];"
                    "var t = document.body ? document.body.innerText : '';"
                    "var c = t.match(/ERR_[A-Z0-9_]+/);"
                    "return {url: String(location.href),"
                    " status: n && typeof n.responseStatus === 'number' ? n.responseStatus : -1,"
                    " code: c ? c[0] : ''};"))
                .toObject();
    } catch (const std::exception& e) {
        // A lost browser must reach the caller as an exception; swallowed here, it would pass for
        // a page that loaded.
        if (webdriver::browser_gone(e))
            throw;
        return std::nullopt; // a page that cannot say is taken as loaded, as before
    }
    // The -1 stands for "status unknown" and matches neither test below, so a browser that does
    // not report responseStatus is not taken for a failed load.
    const int status = p.value(QLatin1String("status")).toInt(-1);
    const QString code = p.value(QLatin1String("code")).toString();
    // Tested before the status because Chrome's own error page is recognised by its address, and
    // the ERR_ code found in its text says more than a number: ERR_NAME_NOT_RESOLVED becomes
    // "net::ERR_NAME_NOT_RESOLVED".
    if (p.value(QLatin1String("url")).toString().startsWith(QLatin1String("chrome-error:")))
        return code.isEmpty() ? QStringLiteral("página de error de Chrome") : QStringLiteral("net::") + code;
    if (status == 0)
        return QStringLiteral("sin respuesta del servidor");
    if (status >= 400)
        return QStringLiteral("HTTP %1").arg(status);
    return std::nullopt;
}

// Sets only pageLoad, in milliseconds as WebDriver expects; the session's script and implicit-wait
// timeouts are left as they were.
void limite_de_carga(webdriver::Session& driver, qint64 ms)
{
    driver.command(QStringLiteral("POST"), QStringLiteral("/timeouts"), QJsonObject{{QStringLiteral("pageLoad"), ms}});
}

} // namespace

// Works in a fixed order: remember the current limit, shorten it, navigate, put the limit back,
// then judge the page. A navigation that throws is judged by its exception and one that returns is
// judged by the page's content, since an HTTP 500 answer still counts as a finished navigation.
std::optional<QString> cargar_inicio(webdriver::Session& driver)
{
    // Only this load gets the short limit: the run's pages keep the driver's own.
    qint64 previo = -1;
    try {
        previo = qint64(driver.command(QStringLiteral("GET"), QStringLiteral("/timeouts"))
                            .toObject()
                            .value(QLatin1String("pageLoad"))
                            .toDouble(-1));
    } catch (...) {
        // The limit the driver had is not known, so it is not put back.
    }
    limite_de_carga(driver, Pacing::limit(PAGE_LOAD_LIMIT_S).count());
    const auto restaurar = [&] {
        // Negative means the old limit was never read, so the short one stays in force for this
        // session.
        if (previo < 0)
            return;
        try {
            limite_de_carga(driver, previo);
        } catch (...) {
            // The next command says what is wrong with the browser.
        }
    };
    try {
        driver.navigate(browser::SRI_URL_INICIO());
    } catch (const std::exception& e) {
        // Restored before the exception is examined, so the limit is back on both the return and
        // the rethrow.
        restaurar();
        if (auto codigo = codigo_de_carga_fallida(e)) {
            // The driver gave the load up and left Chrome on the page before: the portal's address
            // is put back, so that a reload by hand (F5) asks for it again.
            if (*codigo == QLatin1String("tiempo agotado"))
                driver.show_timed_out_page(browser::SRI_URL_INICIO(), std::chrono::seconds(5));
            return codigo;
        }
        throw;
    }
    restaurar();
    return causa_en_la_pagina(driver);
}

// Catches everything, a lost browser included, so false does not say why the page was not ready;
// sondear_navegador can tell that apart.
bool esperar_pagina_lista(webdriver::Session& driver)
{
    bool lista = false;
    try {
        const auto deadline = std::chrono::steady_clock::now() + Pacing::limit(READY_LIMIT_S);
        for (;;) {
            if (driver.execute_script(QStringLiteral("return document.readyState")).toString()
                == QLatin1String("complete")) {
                lista = true;
                break;
            }
            // The deadline is checked after the script, so the page is asked at least once, and
            // once more after the last sleep even if time ran out during it.
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            Pacing::sleep(READY_POLL_S);
        }
    } catch (...) {
        // A page that cannot answer is given the longer pause, as one that never got ready.
    }
    Pacing::sleep(lista ? PAUSE_AFTER_READY_S : PAUSE_NOT_READY_S);
    return lista;
}

// Reading the address is a cheap round trip that leaves the page alone. Only an error known to
// mean a lost browser gives Perdido; any other failure gives Dudoso, so the caller need not drop a
// session that may recover.
Sonda sondear_navegador(webdriver::Session& driver)
{
    if (driver.is_quit())
        return Sonda::Perdido;
    try {
        driver.current_url();
        return Sonda::Vivo;
    } catch (const std::exception& e) {
        return webdriver::browser_gone(e) ? Sonda::Perdido : Sonda::Dudoso;
    }
}

std::optional<QString> codigo_de_carga_fallida(const std::exception& e)
{
    // Must come first: a dead browser can fail in the middle of a load, and naming a page cause
    // would send the user to check the network instead.
    if (webdriver::browser_gone(e))
        return std::nullopt;
    if (webdriver::page_load_timed_out(e))
        return QStringLiteral("tiempo agotado");
    return webdriver::net_error_code(e);
}

namespace {

// Relies on the "HTTP %1" form built by causa_en_la_pagina: "HTTP 500" matches, while
// "net::ERR_TIMED_OUT" and "tiempo agotado" do not.
bool es_respuesta_de_error(const QString& causa)
{
    return causa.startsWith(QLatin1String("HTTP "));
}

} // namespace

QString portal_inalcanzable(const QString& causa)
{
    // An error answer came from the portal itself: the network is not to blame.
    if (es_respuesta_de_error(causa))
        return QStringLiteral("No se pudo cargar el portal del SRI (%1)").arg(causa);
    // Causes already written for the user, such as "sin respuesta del servidor", pass through
    // unchanged; only codes and timeouts are translated and logged.
    QString dicha = causa;
    if (causa.startsWith(QLatin1String("net::")) || causa == QLatin1String("tiempo agotado")) {
        // Chrome's code is for support; the user reads what it means.
        core::SupportLog::instance().diagnostic(QStringLiteral("No se pudo cargar el portal del SRI: %1").arg(causa));
        dicha = webdriver::net_error_text(causa);
    }
    return QStringLiteral("No se pudo cargar el portal del SRI (%1): revisa tu conexión a internet o intenta más "
                          "tarde; el portal puede estar fuera de servicio.")
        .arg(dicha);
}

QString que_hacer_sin_portal(const QString& causa)
{
    if (es_respuesta_de_error(causa))
        return QStringLiteral("El portal del SRI respondió con un error (%1); intenta más tarde.").arg(causa);
    return CHROME_ABIERTO_RECARGA;
}

portal::LocatedTable buscar_tabla(webdriver::Session& driver)
{
    return portal::find_table_anywhere(driver);
}

// Goes back to the top document first, because the search must not start inside a frame left
// selected by an earlier step. Any failure, including a lost browser, reads as received documents.
bool tabla_es_emitidos(webdriver::Session& driver)
{
    try {
        driver.switch_to_default_content();
        const portal::LocatedTable t = portal::find_table_anywhere(driver);
        return t.found() && portal::es_tabla_emitidos(t.label);
    } catch (...) {
        return false;
    }
}

int archivos_por_fila(bool emitidos)
{
    return download::archivos_por_fila(emitidos);
}

int contar_filas(webdriver::Session& driver, core::LogQueue& log_queue)
{
    return portal::contar_total_documentos(driver, &log_queue);
}

// Unlike tabla_es_emitidos, this lets browser exceptions through, so none means the number was not
// found rather than that the reading failed.
std::optional<QString> leer_ruc(webdriver::Session& driver)
{
    driver.switch_to_default_content();
    return portal::detectar_ruc_consulta(driver);
}

bool chrome_abierto()
{
    return browser::is_any_running(browser::ProcessKind::Chrome, Pacing::limit(3.0));
}

// Matching on the profile path is what limits the kill to this program's processes; the path must
// be the one the browser was started with.
void terminar_procesos_propios()
{
    // The user's Chrome, and ChromeDriver processes of other programs or of another user's
    // Velarix, run on other profiles and are never touched.
    const QString perfil = browser::temp_profile_path();
    browser::terminate_own_processes(browser::ProcessKind::Chrome, perfil);
    browser::terminate_own_processes(browser::ProcessKind::ChromeDriver, perfil);
}

void avisar_cierre()
{
    download::avisar_cierre();
}

core::Worker iniciar_trabajador_descarga(std::shared_ptr<webdriver::Session> driver, core::LogQueue& log_queue,
                                          int total_esperado, std::shared_ptr<core::Event> stop,
                                          std::shared_ptr<core::Event> pause)
{
    // The worker shares ownership of the driver and both events, so they outlive the caller's
    // copies. The queue is held by reference only and must stay alive until the worker ends, even
    // when the caller abandons it.
    return core::Worker([driver = std::move(driver), &log_queue, total_esperado, stop = std::move(stop),
                         pause = std::move(pause)] {
        download::ejecutar_descarga(driver, log_queue, total_esperado, stop, pause);
    });
}

} // namespace velarix::session
