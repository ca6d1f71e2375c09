/*
 * Works out the folders under one destination root, laid out as taxpayer, direction, year and
 * month. carpeta_de_documento() gathers what the page showed, lets documents::decide_folder()
 * weigh it against the access key, and has carpeta_de_destino() build the path.
 * destino_de_archivo() and move_to_ruc_year_month() both go through it, so a lookup and a move
 * arrive at the same folder. carpeta_de_consulta() and carpeta_sin_periodo() bypass that decision
 * and use the values as given.
 */
#include "download/Destination.h"

#include <QDir>
#include <QFileInfo>

namespace velarix::download {

QString direccion_de_tabla(const QString& tipo_tabla)
{
    // Any label without "emitidos" in some mix of case, an empty one included, counts as received.
    if (tipo_tabla.contains(QStringLiteral("Emitidos")) || tipo_tabla.toLower().contains(QStringLiteral("emitidos")))
        return QStringLiteral("emitidos");
    return QStringLiteral("recibidos");
}

bool bajo(const QString& path, const QString& raiz)
{
    // The added slash keeps siblings apart: "/v/10" is not under "/v/1", and the root is not under
    // itself. Only path is cleaned, so raiz must already be in clean form without a trailing
    // slash.
    return QDir::cleanPath(path).startsWith(raiz + QLatin1Char('/'));
}

QString con_raiz(const QString& path, const QString& raiz, const QString& nueva)
{
    // mid() keeps the slash after the old root: "/a/x/2024" moved from "/a/x" to "/b" gives
    // "/b/2024".
    return bajo(path, raiz) ? nueva + QDir::cleanPath(path).mid(raiz.size()) : path;
}

Destino::Destino(const QString& raiz) : m_raiz(raiz) {}

// The folder names are made safe like file names, so nothing can leave the root.
QString Destino::carpeta_de_destino(const QString& ruc, const QString& year, const QString& month,
                                    const QString& tipo_tabla) const
{
    return QDir::cleanPath(m_raiz + QLatin1Char('/') + nombre_de_carpeta(ruc) + QLatin1Char('/')
                           + direccion_de_tabla(tipo_tabla) + QLatin1Char('/') + nombre_de_carpeta(year) + QLatin1Char('/')
                           + nombre_de_carpeta(month));
}

QString Destino::carpeta_de_consulta(const QString& ruc, const QString& year, const QString& month,
                                     const QString& tipo_tabla) const
{
    return carpeta_de_destino(ruc, year, month, tipo_tabla);
}

CarpetaDeDocumento Destino::carpeta_de_documento(const QString& ruc, const QString& year, const QString& month,
                                                 const QString& tipo_tabla, const QString& clave,
                                                 const std::optional<documents::OtherParty>& otra_parte) const
{
    documents::FolderInput in;
    // The placeholders for a missing taxpayer are left out, so the decision does not take them for
    // a real RUC.
    if (ruc != QLatin1String("SIN_RUC") && ruc != SIN_CONTRIBUYENTE && !ruc.trimmed().isEmpty())
        in.page_ruc = ruc;
    bool year_ok = false, month_ok = false;
    const int y = year.toInt(&year_ok);
    const int m = month.toInt(&month_ok);
    // Both numbers must parse and the month must lie in 1 to 12; otherwise the decision gets no
    // page period at all.
    if (year_ok && month_ok && m >= 1 && m <= 12)
        in.page_period = documents::YearMonth{y, m};
    in.direction = direccion_de_tabla(tipo_tabla) == QLatin1String("emitidos") ? documents::Direction::Emitidos
                                                                               : documents::Direction::Recibidos;
    in.clave = clave;
    in.other_party = otra_parte;
    CarpetaDeDocumento out;
    out.decision = documents::decide_folder(in);
    // A period the page gave stays as written when the key does not correct it.
    const bool de_la_pagina = !out.decision.period_from_key && in.page_period;
    // The page's own spelling is kept, so its "3" stays "3", while a month taken from the key is
    // padded to "03".
    const QString y_txt = de_la_pagina ? year : QString::number(out.decision.period.year);
    const QString m_txt = de_la_pagina ? month : QStringLiteral("%1").arg(out.decision.period.month, 2, 10, QLatin1Char('0'));
    // With no taxpayer from the page or the decision, the caller's placeholder is kept, so
    // SIN_CONTRIBUYENTE does not turn into "SIN_RUC".
    const QString r_txt = in.page_ruc || out.decision.ruc != QLatin1String("SIN_RUC") ? out.decision.ruc : ruc;
    out.carpeta = carpeta_de_destino(r_txt, out.decision.period_unknown ? year : y_txt,
                                     out.decision.period_unknown ? month : m_txt, tipo_tabla);
    return out;
}

DestinoArchivo Destino::destino_de_archivo(const QString& ruc, const QString& year, const QString& month,
                                           const QString& filebase, const QString& ext, const QString& tipo_tabla,
                                           const QString& clave) const
{
    const QString key = clave.isEmpty() ? filebase : clave;
    return {carpeta_de_documento(ruc, year, month, tipo_tabla, key).carpeta, nombre_archivado(filebase, ext)};
}

QString Destino::carpeta_sin_periodo(const QString& ruc, const QString& tipo_tabla) const
{
    // The month "_" is only a filler: absolutePath() drops the last part and leaves the folder
    // ending in _sin_periodo.
    return QDir::cleanPath(QFileInfo(carpeta_de_consulta(ruc, QStringLiteral("_sin_periodo"), QStringLiteral("_"), tipo_tabla))
                               .absolutePath());
}

QString Destino::raiz_sin_contribuyente() const
{
    return QDir::cleanPath(m_raiz + QLatin1Char('/') + SIN_CONTRIBUYENTE);
}

QString Destino::raiz_del_contribuyente(const QString& ruc) const
{
    return QDir::cleanPath(m_raiz + QLatin1Char('/') + normalize_filename(ruc));
}

QString Destino::move_to_ruc_year_month(const QString& src, const QString& ruc, const QString& year,
                                        const QString& month, const QString& filebase, const QString& ext,
                                        const QString& tipo_tabla) const
{
    // No key is passed, so filebase stands in for it when the folder is chosen. Only the folder is
    // used from the result; the free name is settled when the file is moved.
    return archivar_en_carpeta(src, destino_de_archivo(ruc, year, month, filebase, ext, tipo_tabla).carpeta, filebase,
                               ext);
}

} // namespace velarix::download
