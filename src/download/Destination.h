#pragma once

#include "documents/FolderRule.h"
#include "download/Filing.h"

#include <QString>

#include <optional>

namespace velarix::download {

// The taxpayer folder of a run whose page shows no taxpayer, until its documents name one.
inline const QString SIN_CONTRIBUYENTE = QStringLiteral("_sin_contribuyente");

// "emitidos" or "recibidos", the direction folder for a table kind label.
QString direccion_de_tabla(const QString& tipo_tabla);

// Whether a path lies under a root folder, and the path moved from that root to another (as it
// was when it lies elsewhere).
bool bajo(const QString& path, const QString& raiz);
QString con_raiz(const QString& path, const QString& raiz, const QString& nueva);

// The folder of one document and how it was chosen. A received XML once read names its other
// party, which may move it to another taxpayer's folder; without it this is destino_de_archivo's folder.
struct CarpetaDeDocumento {
    QString carpeta;
    documents::FolderDecision decision;
};

// Where a run's documents go: every folder under the destination root the run was handed once
// (the user's Velarix folder), never under another.
class Destino {
public:
    explicit Destino(const QString& raiz);

    // The root itself, as it was handed.
    const QString& raiz() const { return m_raiz; }

    // Where filing puts a row's document: {root}/{ruc}/{direction}/{year}/{month} and the name it
    // gets while that name is free (a taken name only gains a "_(n)" counter). The one rule for
    // the place of a document, for filing and for any look at what is already filed.
    //
    // ruc, year and month are what the page shows ("SIN_RUC" or SIN_CONTRIBUYENTE when it showed
    // no taxpayer); the access key corrects them: its emission date gives the month, and in an
    // issued query its RUC gives the taxpayer. `clave` is the row's key; when it is empty the file
    // base stands for it (a received row's files are named after their key). Without a valid key
    // the page's values stand.
    DestinoArchivo destino_de_archivo(const QString& ruc, const QString& year, const QString& month,
                                      const QString& filebase, const QString& ext,
                                      const QString& tipo_tabla = QStringLiteral("CompRecibidos"),
                                      const QString& clave = {}) const;
    CarpetaDeDocumento carpeta_de_documento(const QString& ruc, const QString& year, const QString& month,
                                            const QString& tipo_tabla, const QString& clave,
                                            const std::optional<documents::OtherParty>& otra_parte = std::nullopt) const;
    // {root}/{ruc}/{direction}/{year}/{month} exactly as given: the query's own month folder.
    QString carpeta_de_consulta(const QString& ruc, const QString& year, const QString& month,
                                const QString& tipo_tabla) const;
    // {root}/{ruc}/{direction}/_sin_periodo: where a file goes that neither its key nor the page dates.
    QString carpeta_sin_periodo(const QString& ruc, const QString& tipo_tabla) const;
    // {root}/SIN_CONTRIBUYENTE, where a run's files wait for their taxpayer.
    QString raiz_sin_contribuyente() const;
    // {root}/{ruc}, a taxpayer's own folder.
    QString raiz_del_contribuyente(const QString& ruc) const;

    // Moves the file to destino_de_archivo's folder under the first free name. Returns the path
    // where the file now lies. Throws std::runtime_error on a file-system failure, in which case
    // the source stays where it was.
    QString move_to_ruc_year_month(const QString& src, const QString& ruc, const QString& year, const QString& month,
                                   const QString& filebase, const QString& ext,
                                   const QString& tipo_tabla = QStringLiteral("CompRecibidos")) const;

private:
    QString carpeta_de_destino(const QString& ruc, const QString& year, const QString& month,
                               const QString& tipo_tabla) const;

    QString m_raiz;
};

} // namespace velarix::download
