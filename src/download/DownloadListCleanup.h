#pragma once

#include "webdriver/Session.h"

#include <atomic>
#include <functional>

namespace velarix::download {

// Chrome's own list of downloads slows every new download as it grows over thousands of files; a
// run empties it in the pause of a page turn, when nothing downloads, once this many files were
// filed since it last did.
inline constexpr int VACIAR_LISTA_DE_DESCARGAS_CADA = 1000;

class VaciadoDeLista {
public:
    explicit VaciadoDeLista(webdriver::Session& d)
        : d(d)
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

    webdriver::Session& d;
    int archivos_al_vaciar = 0; // files filed when the list was last emptied
};

} // namespace velarix::download
