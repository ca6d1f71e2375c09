#include "download/DownloadListCleanup.h"

namespace velarix::download {

std::atomic<int> VaciadoDeLista::cada_en_prueba{0};
std::atomic<int> VaciadoDeLista::vaciadas{0};

std::function<void()> VaciadoDeLista::en_el_cambio_de_pagina(int archivos)
{
    const int n = cada_en_prueba.load();
    if (archivos - archivos_al_vaciar < (n > 0 ? n : VACIAR_LISTA_DE_DESCARGAS_CADA))
        return {};
    return [this, archivos] {
        archivos_al_vaciar = archivos;
        if (d.clear_download_list())
            ++vaciadas;
    };
}

} // namespace velarix::download
