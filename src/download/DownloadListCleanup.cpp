#include "download/DownloadListCleanup.h"

#include "webdriver/DevToolsLink.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velarix::download {

namespace {

// Run in chrome://downloads: waits for the page's own handler and asks it to clear the list.
const QString SCRIPT_VACIAR_LISTA = QStringLiteral(R"JS(new Promise(function (done) {
  var tries = 0;
  (function go() {
    var m = document.querySelector('downloads-manager');
    var h = m && m.browserProxy_ && m.browserProxy_.handler;
    if (h && typeof h.clearAll === 'function') { h.clearAll(); done(true); }
    else if (++tries > 100) done(false);
    else setTimeout(go, 20);
  })();
}))JS");

} // namespace

bool vaciar_lista_de_descargas(webdriver::Session& driver)
{
    using webdriver::DevToolsLink;
    const auto endpoint = driver.devtools_endpoint();
    if (endpoint.port == 0 || endpoint.browser_path.isEmpty() || driver.is_quit())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    DevToolsLink browser("127.0.0.1", endpoint.port, endpoint.browser_path.toStdString());
    bool sent = false;
    QString target;
    bool cleared = false;
    try {
        target = browser
                     .command(QStringLiteral("Target.createTarget"),
                              QJsonObject{{QStringLiteral("url"), QStringLiteral("chrome://downloads")},
                                          {QStringLiteral("hidden"), true}},
                              deadline, sent)
                     .value(QStringLiteral("targetId"))
                     .toString();
        if (target.isEmpty())
            return false;
        const QString session = browser
                                    .command(QStringLiteral("Target.attachToTarget"),
                                             QJsonObject{{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}},
                                             deadline, sent)
                                    .value(QStringLiteral("sessionId"))
                                    .toString();
        // The new target may still show its first blank page, whose context the navigation to
        // the downloads page then destroys under the script: asked again until the deadline.
        while (!session.isEmpty()) {
            try {
                const QJsonObject r = browser.command(QStringLiteral("Runtime.evaluate"),
                                                      QJsonObject{{QStringLiteral("expression"), SCRIPT_VACIAR_LISTA},
                                                                  {QStringLiteral("awaitPromise"), true},
                                                                  {QStringLiteral("returnByValue"), true}},
                                                      deadline, sent, session);
                cleared = r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toBool();
                break;
            } catch (const webdriver::WebDriverError& e) {
                if (!webdriver::answered_with_error(e))
                    throw;
                if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    } catch (const webdriver::WebDriverError&) {
        // A socket that failed leaves the list as it was: only speed is lost.
    }
    if (!target.isEmpty()) {
        try {
            // Its own short limit: a tab left behind would stay hidden, but it is never left on purpose.
            browser.command(QStringLiteral("Target.closeTarget"), QJsonObject{{QStringLiteral("targetId"), target}},
                            std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2)), sent);
        } catch (const webdriver::WebDriverError&) {
            // The hidden tab closes with the browser.
        }
    }
    return cleared;
}


std::atomic<int> VaciadoDeLista::cada_en_prueba{0};
std::atomic<int> VaciadoDeLista::vaciadas{0};

std::function<void()> VaciadoDeLista::en_el_cambio_de_pagina(int archivos)
{
    const int n = cada_en_prueba.load();
    if (archivos - archivos_al_vaciar < (n > 0 ? n : VACIAR_LISTA_DE_DESCARGAS_CADA))
        return {};
    return [this, archivos] {
        archivos_al_vaciar = archivos;
        if (vaciar_lista_de_descargas(driver))
            ++vaciadas;
    };
}

} // namespace velarix::download
