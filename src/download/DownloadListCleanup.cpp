#include "download/DownloadListCleanup.h"

#include "webdriver/DevToolsLink.h"

#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <thread>

namespace velarix::download {

namespace {

using Clock = std::chrono::steady_clock;

// The page's own element once it holds its handler; null (asked again) until then.
const QString SCRIPT_ITEMS = QStringLiteral(R"JS((function () {
  var m = document.querySelector('downloads-manager');
  if (!m || !m.browserProxy_ || !m.browserProxy_.handler || !m.items_) return null;
  return m.items_.map(function (i) {
    return {id: String(i.id), state: i.state, reason: String(i.lastReasonText || ''),
            percent: typeof i.percent === 'number' ? i.percent : -1, started: Number(i.started) || 0};
  });
})())JS");

QString script_handler(const QString& call)
{
    return QStringLiteral("(function () { var m = document.querySelector('downloads-manager');"
                          " var h = m && m.browserProxy_ && m.browserProxy_.handler;"
                          " if (!h || !m.items_) return null; %1; return true; })()")
        .arg(call);
}

} // namespace

ListaDeDescargas::ListaDeDescargas(webdriver::Session& driver) : m_driver(driver) {}

ListaDeDescargas::~ListaDeDescargas()
{
    if (m_target.isEmpty() || !m_browser)
        return;
    try {
        // Its own short limit: a tab left behind would stay hidden, but it is never left on purpose.
        bool sent = false;
        m_browser->command(QStringLiteral("Target.closeTarget"), QJsonObject{{QStringLiteral("targetId"), m_target}},
                           Clock::now() + std::chrono::seconds(2), sent);
    } catch (const webdriver::WebDriverError&) {
        // The hidden tab closes with the browser.
    }
}

bool ListaDeDescargas::abrir(Clock::time_point deadline)
{
    if (!m_session.isEmpty())
        return true;
    const auto endpoint = m_driver.devtools_endpoint();
    if (endpoint.port == 0 || endpoint.browser_path.isEmpty() || m_driver.is_quit())
        return false;
    try {
        bool sent = false;
        if (!m_browser)
            m_browser = std::make_unique<webdriver::DevToolsLink>("127.0.0.1", endpoint.port,
                                                                  endpoint.browser_path.toStdString());
        if (m_target.isEmpty()) {
            if (m_intentado)
                return false; // one tab per list: a browser that refused it once is not asked again
            m_intentado = true;
            m_target = m_browser
                           ->command(QStringLiteral("Target.createTarget"),
                                     QJsonObject{{QStringLiteral("url"), QStringLiteral("chrome://downloads")},
                                                 {QStringLiteral("hidden"), true}},
                                     deadline, sent)
                           .value(QStringLiteral("targetId"))
                           .toString();
            if (m_target.isEmpty())
                return false;
        }
        // A hidden tab is reached through the browser's socket only.
        m_session = m_browser
                        ->command(QStringLiteral("Target.attachToTarget"),
                                  QJsonObject{{QStringLiteral("targetId"), m_target}, {QStringLiteral("flatten"), true}},
                                  deadline, sent)
                        .value(QStringLiteral("sessionId"))
                        .toString();
    } catch (const webdriver::WebDriverError&) {
        return false;
    }
    return !m_session.isEmpty();
}

std::optional<QJsonValue> ListaDeDescargas::evaluar(const QString& expression, std::chrono::milliseconds limit,
                                                    bool await_promise)
{
    // The first look waits for the new tab to reach the downloads page: until then the browser
    // holds back what is asked of it.
    const auto deadline = Clock::now() + (m_session.isEmpty() ? std::max(limit, PRIMERA_LECTURA) : limit);
    for (;;) {
        if (!abrir(deadline))
            return std::nullopt;
        try {
            bool sent = false;
            const QJsonObject r = m_browser->command(QStringLiteral("Runtime.evaluate"),
                                                     QJsonObject{{QStringLiteral("expression"), expression},
                                                                 {QStringLiteral("awaitPromise"), await_promise},
                                                                 {QStringLiteral("returnByValue"), true}},
                                                     deadline, sent, m_session);
            const QJsonValue v = r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
            if (!v.isNull() && !v.isUndefined())
                return v;
        } catch (const webdriver::WebDriverError& e) {
            m_session.clear();
            // The tab's first blank page, whose context the downloads page replaced, or a session
            // lost with a socket that was opened again: asked again.
            if (!webdriver::answered_with_error(e))
                return std::nullopt;
        }
        if (Clock::now() + std::chrono::milliseconds(100) >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<std::vector<DescargaEnChrome>> ListaDeDescargas::leer()
{
    // Short: the caller asks again at its next look while the list is still being filled.
    const auto v = evaluar(SCRIPT_ITEMS, std::chrono::milliseconds(1000));
    if (!v || !v->isArray())
        return std::nullopt;
    std::vector<DescargaEnChrome> out;
    for (const QJsonValue& item : v->toArray()) {
        const QJsonObject o = item.toObject();
        out.push_back({o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("state")).toInt(-1),
                       o.value(QStringLiteral("reason")).toString(), o.value(QStringLiteral("percent")).toInt(-1),
                       qint64(o.value(QStringLiteral("started")).toDouble())});
    }
    return out;
}

bool ListaDeDescargas::cancelar(const QString& id)
{
    QString quoted = id;
    quoted.remove(QLatin1Char('\'')).remove(QLatin1Char('\\'));
    return evaluar(script_handler(QStringLiteral("h.cancel('%1')").arg(quoted)), std::chrono::seconds(2)).has_value();
}

bool ListaDeDescargas::vaciar()
{
    return evaluar(script_handler(QStringLiteral("h.clearAll()")), std::chrono::seconds(5)).has_value();
}

bool vaciar_lista_de_descargas(webdriver::Session& driver)
{
    ListaDeDescargas lista(driver);
    return lista.vaciar();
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
