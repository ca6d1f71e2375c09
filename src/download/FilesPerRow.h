#pragma once

namespace velarix::download {

// The kinds of file a run fetches.
inline constexpr bool DESCARGAR_XML = true;
inline constexpr bool DESCARGAR_PDF = true;

// Files a run fetches for each row: the PDF, and the XML of a received document.
constexpr int archivos_por_fila(bool emitidos)
{
    return (DESCARGAR_PDF ? 1 : 0) + (DESCARGAR_XML && !emitidos ? 1 : 0);
}

} // namespace velarix::download
