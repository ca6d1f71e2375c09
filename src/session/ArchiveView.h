#pragma once

// The archive's state as the window "Estado del archivo" shows it: one grid per direction, a row
// per taxpayer and a column per month, each cell with its symbol, its kind and the latest run's
// line. Built from the folders' records and listings, on a worker. Qt Core only.


#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace velarix::documents {
struct ArchiveState;
struct RecordLine;
} // namespace velarix::documents

namespace velarix::session {

// A folder that is no taxpayer's month, with its file count.
struct OtraCarpeta {
    QString path; // under the archive's root, with '/'
    int files = 0;
};

// The same kinds as the archive workbook's cells.
enum class ClaseDeCelda { Vacia, Completo, Incompleto, Parcial, SinRegistro, SinAcceso };
// The cell's background, the archive workbook's too ("#1e6b3a"); empty for none.
QString color_de_celda(ClaseDeCelda c);
// "Mar 2024"
QString titulo_de_mes(int year, int month);

struct CeldaDelArchivo {
    ClaseDeCelda clase = ClaseDeCelda::Vacia;
    QString texto;   // "✓", "⚠ faltan 3", "◐", "?", "sin acceso", empty
    QString detalle; // the month's state and its latest run's line, as plain text
    QString carpeta; // empty when there is no folder
};

struct FilaDelArchivo {
    QString ruc, nombre;
    std::vector<CeldaDelArchivo> celdas; // one per month of the view
};

struct VistaDelArchivo {
    std::vector<std::pair<int, int>> meses; // (year, month), oldest first
    std::vector<FilaDelArchivo> recibidos, emitidos;
    std::vector<OtraCarpeta> otros;
    QStringList sin_acceso;
    std::vector<int> anios; // years that hold a month, newest first, for the year selector
};

// The 13 months up to `hasta` (year, month) by default, or the twelve months of `anio`.
VistaDelArchivo vista_del_archivo(const documents::ArchiveState& archivo, std::optional<int> anio,
                                  std::pair<int, int> hasta);
// Reads the archive under DEST_BASE and makes its view.
VistaDelArchivo leer_vista_del_archivo(std::optional<int> anio = std::nullopt);

// The archive workbook "Estado del archivo.xlsx" written again from the archive under DEST_BASE,
// after a run: what the log is told.
struct EstadoDelArchivoEscrito {
    QString ruta;
    bool escrito = false;  // written now (false: unchanged, nothing to list, or refused)
    QString aviso;         // why it could not be written or replaced; empty otherwise
    QStringList notas;     // an edited copy kept
};
EstadoDelArchivoEscrito escribir_estado_del_archivo();

} // namespace velarix::session
