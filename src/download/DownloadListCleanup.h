#pragma once

#include "webdriver/Session.h"

#include <atomic>
#include <functional>

namespace velarix::download {

// Chrome's own list of downloads slows every new download as it grows over thousands of files; a
// run empties it in the pause of a page turn, when nothing downloads, once this many files were
// filed since it last did.
inline constexpr int VACIAR_LISTA_DE_DESCARGAS_CADA = 1000;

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
