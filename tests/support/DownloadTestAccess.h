#pragma once

#include "download/DownloadListCleanup.h"
#include "download/Filing.h"
#include "download/RowFile.h"

namespace velarix::download {

// What the download tests and benchmarks may set inside the download layer. Nothing restores the
// program's own behaviour but setting it back.
class DownloadTestAccess {
public:
    // Another threshold for emptying Chrome's download list (0: the program's own).
    static void set_download_list_every(int files) { VaciadoDeLista::cada_en_prueba.store(files); }
    // How often runs emptied Chrome's list so far.
    static int download_list_clears() { return VaciadoDeLista::vaciadas.load(); }

    // Filing's move takes the copy path even on one volume, as across volumes.
    static void set_force_copy(bool on) { FilingTestPoints::s_force_copy.store(on); }
    // Called after filing chose a free name and before it moves there (null: nothing).
    static void set_before_move(void (*hook)(const QString& chosen_path)) { FilingTestPoints::s_before_move.store(hook); }
    // Emptying the temporary folder leaves every file for which this answers true (null: none).
    static void set_remove_fails(bool (*fails)(const QString& path)) { RowFileTestPoints::s_remove_fails.store(fails); }
};

} // namespace velarix::download
