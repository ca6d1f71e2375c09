#pragma once

#include "download/RunDocuments.h"

#include <QSet>
#include <QString>

#include <cstddef>

namespace velarix::download {

// A file an earlier run filed under the name filing would give it now is not fetched again.
class YaArchivados {
public:
    // Whether the row's file (its base and extension, the row's key) lies filed by an earlier run.
    // Only a real key names a document surely: without one the file is downloaded as before. A
    // name this run has already filed (two rows under one key) is no earlier run's: that row's own
    // document is fetched and numbered.
    // While the run waits for its taxpayer, a file found in the waiting folder is noted in `docs`,
    // to be counted again once the taxpayer is known.
    bool antes(const ContextoDePagina& pagina, const QString& base, const QString& ext, const QString& clave,
               DocumentosDeCorrida& docs);

private:
    // Destinations of the rows this run worked, by hash: a run of thousands of documents keeps
    // 8 bytes a file instead of its path. Two paths that share a hash only cost a fetch that the
    // identical-bytes check then drops.
    QSet<std::size_t> nombres_de_esta_corrida;
};

} // namespace velarix::download
