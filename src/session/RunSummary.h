#pragma once

// What the end of a run tells the user, written once for the window's completion dialog and the
// terminal runner: the lines, in order, each with its tone. Qt Core only.

#include "core/LogQueue.h"

#include <QString>

#include <vector>

namespace velarix::session {

enum class Tono { Normal, Info, Exito, Aviso };

struct LineaResumen {
    enum class Forma { Titulo, Razon, Conteo, Encabezado, Detalle, Separador };
    Forma forma = Forma::Detalle;
    QString texto; // empty for a separator
    Tono tono = Tono::Normal;
    bool operator==(const LineaResumen&) const = default;
};

// How a run ended, told by the download layer, which records it too.
int archivos_faltantes(const core::StatsRecord& s);
bool descarga_completa(const core::StatsRecord& s);
QString razon_del_final(const core::StatsRecord& s);
bool todo_coincide(const core::StatsRecord& s);

// The completion dialog's title: "Descarga Completada" or "Descarga Incompleta".
QString titulo_del_resumen(const core::StatsRecord& s);
// The status line the run leaves behind ("Estado: Descarga incompleta - faltan 3 archivos (Chrome
// se cerró)" for a run whose browser went).
QString estado_al_terminar(const core::StatsRecord& s);

// The completion summary, top to bottom.
std::vector<LineaResumen> lineas_del_resumen(const core::StatsRecord& s);

} // namespace velarix::session
