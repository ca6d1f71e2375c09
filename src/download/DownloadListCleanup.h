#pragma once

#include "webdriver/DevToolsLink.h"
#include "webdriver/Session.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velarix::download {

// Chrome's own list of downloads slows every new download as it grows over thousands of files; a
// run empties it in the pause of a page turn, when nothing downloads, once this many files were
// filed since it last did.
inline constexpr int VACIAR_LISTA_DE_DESCARGAS_CADA = 1000;

// One download as Chrome's list shows it.
struct DescargaEnChrome {
    QString id;
    int estado = 0;        // Chrome's state number (webdriver::download_failure reads it)
    QString motivo;        // why it ended, in Chrome's words and language
    int porcentaje = -1;   // -1 when the size is not known
    qint64 iniciada_s = 0; // when it began, in seconds since the epoch
};

// chrome://downloads in a hidden tab of a browser we started, on the browser's own DevTools
// socket: opened on first use, closed with the object. The files stay where they are. Never throws.
class ListaDeDescargas {
public:
    explicit ListaDeDescargas(webdriver::Session& driver);
    ~ListaDeDescargas();
    ListaDeDescargas(const ListaDeDescargas&) = delete;
    ListaDeDescargas& operator=(const ListaDeDescargas&) = delete;

    // The list, newest first; nothing when it cannot be read (yet).
    std::optional<std::vector<DescargaEnChrome>> leer();
    // Cancels a running download (Chrome removes its partial file). False when that failed.
    bool cancelar(const QString& id);
    // Empties the list ("clear all"). False when that failed.
    bool vaciar();

private:
    // Evaluates in the page once its own handler is there; nothing when it could not.
    std::optional<QJsonValue> evaluar(const QString& expression, std::chrono::milliseconds limit, bool await_promise = false);
    bool abrir(std::chrono::steady_clock::time_point deadline);

    static constexpr std::chrono::milliseconds PRIMERA_LECTURA{5000};

    webdriver::Session& m_driver;
    bool m_intentado = false;
    std::unique_ptr<webdriver::DevToolsLink> m_browser;
    QString m_target;  // the hidden tab
    QString m_session; // attached to it on the browser's socket
};

// Empties the browser's own list of downloads ("clear all" of chrome://downloads, in a hidden tab
// that is closed again). The files stay where they are. A browser we started only, on its own
// DevTools socket; false when it could not be done (no socket, a page that differs), which costs
// only speed. Never throws.
bool vaciar_lista_de_descargas(webdriver::Session& driver);

class VaciadoDeLista {
public:
    explicit VaciadoDeLista(webdriver::Session& driver)
        : driver(driver)
    {
    }

    // What the pause of the coming page turn does, `archivos` files having been filed so far in
    // the run: nothing (an empty function) until the list is due.
    std::function<void()> en_el_cambio_de_pagina(int archivos);

private:
    friend class DownloadTestAccess;
    // Another threshold for tests (0: the program's own), and how often runs emptied the list.
    static std::atomic<int> cada_en_prueba;
    static std::atomic<int> vaciadas;

    webdriver::Session& driver;
    int archivos_al_vaciar = 0; // files filed when the list was last emptied
};

} // namespace velarix::download
