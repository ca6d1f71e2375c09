/*
 * Decides whether a row's document was already filed by an earlier run, from the destination
 * filing would give it and the names this run has already worked.
 */
#include "download/EarlierFiles.h"

#include "documents/AccessKey.h"
#include "download/Filing.h"

namespace velarix::download {

bool YaArchivados::antes(const ContextoDePagina& pagina, const QString& base, const QString& ext,
                         const QString& clave, DocumentosDeCorrida& docs)
{
    const DestinoArchivo destino =
        pagina.destino.destino_de_archivo(pagina.ruc, pagina.year, pagina.month, base, ext, pagina.tipo_tabla, clave);
    const std::size_t h = qHash(destino.ruta());
    const bool antes = documents::AccessKey::is_valid(clave) && !nombres_de_esta_corrida.contains(h)
                       && ya_archivado(destino);
    // Recorded after the test above, whatever its answer: inserted before it, the name would rule
    // out its own row.
    nombres_de_esta_corrida.insert(h);
    if (antes && !pagina.ruc_visible && docs.contribuyente.isEmpty())
        docs.ya_sin_contribuyente.push_back(destino.ruta());
    return antes;
}

} // namespace velarix::download
