#pragma once

#include "download/DownloadListCleanup.h"

namespace velarix::download {

// What the download tests and benchmarks may set inside the download layer.
class DownloadTestAccess {
public:
    // Another threshold for emptying Chrome's download list (0: the program's own).
    static void set_download_list_every(int files) { VaciadoDeLista::cada_en_prueba.store(files); }
    // How often runs emptied Chrome's list so far.
    static int download_list_clears() { return VaciadoDeLista::vaciadas.load(); }
};

} // namespace velarix::download
