#include "session/ArchiveView.h"

#include "core/UserFolders.h"
#include "documents/ArchiveScan.h"
#include "documents/RunRecord.h"

#include <QDate>
#include <QDir>

#include <algorithm>
#include <set>

namespace velarix::session {

namespace {

const char* const MESES_CORTOS[12] = {"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};

CeldaDelArchivo celda_de(const documents::ArchiveMonth& m)
{
    using documents::MonthStateKind;
    CeldaDelArchivo c;
    c.carpeta = m.folder;
    if (m.sin_acceso) {
        c.clase = ClaseDeCelda::SinAcceso;
        c.texto = QStringLiteral("sin acceso");
        c.detalle = QStringLiteral("No se pudo leer la carpeta %1.").arg(QDir::toNativeSeparators(m.folder));
        return c;
    }
    switch (m.state.kind) {
    case MonthStateKind::Vacio: c.clase = ClaseDeCelda::Vacia; break;
    case MonthStateKind::Completo:
    case MonthStateKind::CompletoVacio:
        c.clase = ClaseDeCelda::Completo;
        c.texto = QStringLiteral("✓");
        break;
    case MonthStateKind::Incompleto:
        c.clase = ClaseDeCelda::Incompleto;
        c.texto = m.state.missing > 0 ? QStringLiteral("⚠ faltan %1").arg(m.state.missing) : QStringLiteral("⚠");
        break;
    case MonthStateKind::Parcial:
        c.clase = ClaseDeCelda::Parcial;
        c.texto = QStringLiteral("◐");
        break;
    case MonthStateKind::SinRegistro:
        c.clase = ClaseDeCelda::SinRegistro;
        c.texto = QStringLiteral("?");
        break;
    }
    QStringList lineas;
    if (!m.state.text.isEmpty())
        lineas << m.state.text;
    if (m.state.latest)
        lineas << linea_de_corrida(*m.state.latest);
    lineas << QStringLiteral("XML: %1 · PDF: %2").arg(m.xml).arg(m.pdf);
    c.detalle = lineas.join(QLatin1Char('\n'));
    return c;
}

std::vector<FilaDelArchivo> filas_de(const std::vector<documents::ArchiveTaxpayer>& contribuyentes,
                                     const std::vector<std::pair<int, int>>& meses)
{
    std::vector<FilaDelArchivo> out;
    out.reserve(contribuyentes.size());
    for (const documents::ArchiveTaxpayer& t : contribuyentes) {
        FilaDelArchivo f{t.ruc, t.name, {}};
        f.celdas.reserve(meses.size());
        for (const auto& ym : meses) {
            const auto it = t.months.find(ym);
            f.celdas.push_back(it == t.months.end() ? CeldaDelArchivo{} : celda_de(it->second));
        }
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace

QString titulo_de_mes(int year, int month)
{
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(MESES_CORTOS[(month - 1) % 12])).arg(year);
}

QString linea_de_corrida(const documents::RecordLine& l)
{
    QStringList partes{l.when.toString(QStringLiteral("dd/MM/yyyy HH:mm")), documents::filters_text(l.filters)};
    partes << (l.announced ? QStringLiteral("%1 anunciados").arg(*l.announced) : QStringLiteral("conteo no leído"));
    if (!l.fin) {
        partes << QStringLiteral("sin terminar");
        return partes.join(QStringLiteral(" · "));
    }
    partes << QStringLiteral("%1 archivados").arg(l.filed);
    if (l.missing > 0)
        partes << QStringLiteral("faltan %1").arg(l.missing);
    partes << documents::ending_text(l.ending);
    return partes.join(QStringLiteral(" · "));
}

VistaDelArchivo vista_del_archivo(const documents::ArchiveState& archivo, std::optional<int> anio,
                                  std::pair<int, int> hasta)
{
    VistaDelArchivo v;
    if (anio) {
        for (int m = 1; m <= 12; ++m)
            v.meses.push_back({*anio, m});
    } else {
        int y = hasta.first, m = hasta.second;
        for (int i = 0; i < 13; ++i) {
            v.meses.insert(v.meses.begin(), {y, m});
            if (--m == 0) {
                m = 12;
                --y;
            }
        }
    }
    v.recibidos = filas_de(archivo.recibidos, v.meses);
    v.emitidos = filas_de(archivo.emitidos, v.meses);
    for (const documents::ArchiveOther& o : archivo.otros)
        v.otros.push_back({o.path, o.files});
    v.sin_acceso = archivo.sin_acceso;
    std::set<int, std::greater<>> anios;
    for (const auto* lista : {&archivo.recibidos, &archivo.emitidos})
        for (const auto& t : *lista)
            for (const auto& [ym, m] : t.months)
                anios.insert(ym.first);
    v.anios.assign(anios.begin(), anios.end());
    return v;
}

VistaDelArchivo leer_vista_del_archivo(std::optional<int> anio)
{
    const QDate hoy = QDate::currentDate();
    return vista_del_archivo(documents::scan_archive(core::DEST_BASE()), anio, {hoy.year(), hoy.month()});
}

} // namespace velarix::session
