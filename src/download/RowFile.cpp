#include "download/RowFile.h"

#include "core/Pacing.h"
#include "documents/AccessKey.h"
#include "download/DownloadListCleanup.h"
#include "download/DownloadWait.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "download/Preflight.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

namespace velarix::download {

namespace {

using webdriver::By;

struct KindInfo {
    const QString& link_xpath;
    const QString& link_cond;
    QString link_id; // the id part that names the link itself
    QString word;     // in the messages
    QString ext;      // accepted from the wait (lower case) and given to filing
    int RunTally::*ok;
    int RunTally::*fallidos;
};

KindInfo kind_info(FileKind kind)
{
    if (kind == FileKind::XML)
        return {x_xml, cond_xml, QStringLiteral(":lnkXml"), QStringLiteral("XML"), QStringLiteral("xml"), &RunTally::total_ok_xml,
                &RunTally::total_fallidos_xml};
    return {x_pdf, cond_pdf, QStringLiteral(":lnkPdf"), QStringLiteral("PDF"), QStringLiteral("pdf"), &RunTally::total_ok_pdf,
            &RunTally::total_fallidos_pdf};
}

// Leaves subfolders alone; a file that cannot be removed (on Windows, one the browser still holds
// open) is passed over.
void vaciar_carpeta_temporal(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& fi : files) {
        if (RowFileTestPoints::remove_fails(fi.absoluteFilePath()))
            continue;
        QFile::remove(fi.absoluteFilePath());
    }
}

// A move that failed: a full disk or a folder that cannot take files fails every later file
// too, so it ends the run instead of being retried file by file.
void fallo_al_archivar(const QString& carpeta)
{
    if (falta_espacio(carpeta))
        throw RunInterrupted(core::RunEnd::NoSpace, core::Level::Error,
                             mensaje_sin_espacio(carpeta, std::max<qint64>(espacio_libre(carpeta), 0), ESPACIO_MINIMO));
    const QString no_escribible = comprobar_destino_escribible(carpeta);
    if (!no_escribible.isEmpty())
        throw RunInterrupted(core::RunEnd::Error, core::Level::Error, no_escribible);
}

} // namespace

QStringList detail::opciones_de_enlace(FileKind kind)
{
    const KindInfo k = kind_info(kind);
    const QString match = QStringLiteral("[") + k.link_cond + QStringLiteral("]");
    const QString clickable = QStringLiteral("[self::a or self::button or self::input or @onclick]");
    // A cell or row wrapper may carry a click handler of its own, hence the innermost one.
    return {
        k.link_xpath + QStringLiteral("[contains(@id,'") + k.link_id + QStringLiteral("')]"),
        k.link_xpath + clickable + QStringLiteral("[not(.//*") + match + clickable + QStringLiteral(")]"),
        k.link_xpath + QStringLiteral("[not(.//*") + match + QStringLiteral(")]"),
        k.link_xpath,
    };
}

const QString& detail::js_elegir_enlace()
{
    // The first element of the first expression that matches anything, as the driver's own
    // XPath look-ups find it (document order), in one exchange instead of one per expression.
    static const QString fn = QStringLiteral(R"JS(function (row, choices) {
    for (var i = 0; i < choices.length; ++i) {
        var r = row.ownerDocument.evaluate(choices[i], row, null, 9 /* FIRST_ORDERED_NODE_TYPE */, null);
        if (r.singleNodeValue) return r.singleNodeValue;
    }
    return null;
})JS");
    return fn;
}

std::optional<webdriver::Element> detail::enlace_de_fila(const webdriver::Element& row, FileKind kind)
{
    webdriver::Session& s = row.session();
    static const QString script =
        QStringLiteral("/* enlace de fila */\nreturn (") + js_elegir_enlace() + QStringLiteral(")(arguments[0], arguments[1]);");
    auto link = s.as_element(
        s.execute_script(script, QJsonArray{row.to_json(), QJsonArray::fromStringList(opciones_de_enlace(kind))}));
    // Looked up in the pause before its click: the click then has one exchange less after it.
    if (link)
        s.prepare_script_on(*link);
    return link;
}

core::ProgressRecord detail::registro_progreso(const RunTally& tally, int total_esperado)
{
    core::ProgressRecord rec;
    rec.actual = tally.total_ok_xml + tally.total_ok_pdf + tally.ya_xml + tally.ya_pdf;
    rec.paginas_hechas = tally.paginas_hechas;
    if (total_esperado > 0) {
        rec.total = total_esperado;
        rec.porcentaje = std::min(100.0, static_cast<double>(rec.actual) / total_esperado * 100.0);
    }
    return rec;
}

namespace {

// A key cell that holds no key is shown as the user sees it on the page, not as its file name.
QString comienzo_de_clave(const ArchivoDeFila& archivo)
{
    const bool clave_valida = archivo.celda_clave.isEmpty() || documents::AccessKey::is_valid(archivo.clave);
    return (clave_valida ? archivo.clave : archivo.celda_clave).left(20);
}

// What the attempts at one file of one row learn on their way.
struct Intentos {
    Intentos(const ArchivoDeFila& archivo, const PasoFila& paso)
        : paso(paso)
        , k(kind_info(archivo.kind))
        , key_start(comienzo_de_clave(archivo))
        , lista(archivo.driver)
    {
    }

    const PasoFila& paso;
    const KindInfo k;
    const QString key_start;
    // Asked only when the folder says nothing of a download: opened then, closed with the step.
    ListaDeDescargas lista;
    bool fallo_dicho = false; // the last attempt's failure was logged with its reason
    // A page that changed while this file was still coming: raised once the file is filed.
    std::optional<RunInterrupted> tras_el_archivo;
    // Where the file lies now (filed, or kept for review), for the run's record.
    QString anotada;
    // The filed file, once filed.
    QString destino;
    bool ya_estaba = false;
    std::chrono::steady_clock::time_point archivado;
};

enum class Intento { Archivado, OtraVez, Terminar };

// A file of the other kind: a late answer to the row's other click.
bool de_otro_tipo(const ArchivoDeFila& archivo, const QString& llegado)
{
    return QFileInfo(llegado).suffix().toLower()
        == (archivo.kind == FileKind::XML ? QLatin1String("pdf") : QLatin1String("xml"));
}

std::optional<QString> clic_y_espera(const ArchivoDeFila& archivo, Intentos& st, const webdriver::Element& link)
{
    // The wait asks the browser now and then whether the row is still there.
    const EsperaDescarga espera{archivo.driver, archivo.log_queue, archivo.row, st.k.word, st.key_start,
                                &st.tras_el_archivo, &st.lista, QDateTime::currentSecsSinceEpoch()};
    return detail::clic_y_descarga(archivo.driver, link, archivo.temp_dir,
                                   [&](double limite, const MarcadoresParciales* antes) {
                                       return esperar_descarga(espera, archivo.temp_dir, limite, antes);
                                   });
}

// The file was kept for review: another download is tried, unless it would be the same.
Intento rechazado(const ArchivoDeFila& archivo, Intentos& st, const Archivado& hecho)
{
    archivo.log_queue.put_line(core::Level::Warning, hecho.motivo);
    archivo.log_queue.put_line(core::Level::Info,
                               (hecho.ya_estaba ? QStringLiteral("Ya estaba guardado para revisión en %1")
                                                : QStringLiteral("Se guarda para revisión en %1"))
                                   .arg(QDir::toNativeSeparators(hecho.ruta)));
    if (hecho.definitivo) {
        st.fallo_dicho = true; // said above; another download would be the same
        return Intento::Terminar;
    }
    throw std::runtime_error(hecho.motivo.toStdString());
}

Intento archivar(const ArchivoDeFila& archivo, Intentos& st, const QString& llegado)
{
    if (QFileInfo(llegado).size() == 0) {
        QFile::remove(llegado);
        const QString vacio = QStringLiteral("El archivo descargado está vacío.");
        archivo.log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("El archivo descargado está vacío (clave %1...).").arg(st.key_start));
        throw std::runtime_error(vacio.toStdString());
    }
    // A file that is no whole document of this row is a failed attempt, kept for inspection.
    const ContextoDePagina& pagina = archivo.pagina;
    Archivado hecho;
    try {
        hecho = archivar_documento(llegado, archivo.kind == FileKind::XML, archivo.filebase, archivo.clave, pagina,
                                   archivo.tally.documentos);
    } catch (const std::exception&) {
        fallo_al_archivar(pagina.destino.destino_de_archivo(pagina.ruc, pagina.year, pagina.month, archivo.filebase, st.k.ext,
                                             pagina.tipo_tabla, archivo.clave)
                              .carpeta);
        throw;
    }
    st.anotada = hecho.ruta;
    if (!hecho.ok)
        return rechazado(archivo, st, hecho);
    if (!hecho.clave_propia.isEmpty())
        archivo.tally.documentos.clave_de_fila = hecho.clave_propia;
    if (!hecho.contribuyente_hallado.isEmpty())
        archivo.log_queue.put_line(core::Level::Info, QStringLiteral("RUC no visible en la página; se toma de los documentos: %1")
                                                          .arg(hecho.contribuyente_hallado));
    st.destino = hecho.ruta;
    st.ya_estaba = hecho.ya_estaba;
    st.archivado = std::chrono::steady_clock::now();
    return Intento::Archivado;
}

void fallo_del_intento(const ArchivoDeFila& archivo, Intentos& st, const std::exception& e, int i)
{
    interrumpir_tras_fallo(e, archivo.driver, archivo.row);
    if (i < max_reintentos - 1) {
        archivo.log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("%1 reintento %2/%3 (clave %4...)")
                                       .arg(st.k.word, QString::number(i + 1), QString::number(max_reintentos), st.key_start));
        core::Pacing::sleep(1.0);
    } else {
        st.fallo_dicho = true;
        archivo.log_queue.put_line(core::Level::Error,
                                   QStringLiteral("%1 falló después de %2 intentos (clave %3...): %4")
                                       .arg(st.k.word, QString::number(max_reintentos), st.key_start, texto_de_fallo(e)));
    }
}

// Chrome said what became of it: tried again at once, and the last attempt names it.
void descarga_fallida(const ArchivoDeFila& archivo, Intentos& st, const DescargaFallida& f, int i)
{
    if (i < max_reintentos - 1) {
        archivo.log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("La descarga del %1 %2; reintento %3/%4")
                                       .arg(st.k.word, f.causa, QString::number(i + 1), QString::number(max_reintentos)));
    } else {
        st.fallo_dicho = true;
        archivo.log_queue.put_line(core::Level::Error,
                                   QStringLiteral("%1 falló después de %2 intentos (clave %3...): la descarga %4")
                                       .arg(st.k.word, QString::number(max_reintentos), st.key_start, f.causa));
    }
}

Intento intentar(const ArchivoDeFila& archivo, Intentos& st, int i, const std::optional<webdriver::Element>& primero)
{
    try {
        // The first attempt follows the look-up just made; a later one looks again.
        const auto link = i == 0 ? primero : detail::enlace_de_fila(archivo.row, archivo.kind);
        if (!link)
            return Intento::Terminar;
        const auto got = clic_y_espera(archivo, st, *link);
        if (!got || de_otro_tipo(archivo, *got))
            return Intento::OtraVez;
        return archivar(archivo, st, *got);
    } catch (const RunInterrupted&) {
        throw;
    } catch (const DescargaFallida& f) {
        descarga_fallida(archivo, st, f, i);
        return Intento::OtraVez;
    } catch (const std::exception& e) {
        fallo_del_intento(archivo, st, e, i);
        return Intento::OtraVez;
    }
}

// The check is made at the start of the pause after the file: the next click still comes no
// sooner than the pause after the filing.
void pausa_tras_archivo(const ArchivoDeFila& archivo, Intentos& st)
{
    if (portal::verificar_error_servidor_sin_salir(archivo.driver, st.paso.salio_del_marco)) {
        archivo.log_queue.put_line(core::Level::Error,
                                   QStringLiteral("Error del servidor detectado después de descargar %1. "
                                                  "Esperando antes de continuar...")
                                       .arg(st.k.word));
        core::Pacing::sleep(5.0);
        core::Pacing::sleep_with(0.8, st.paso.en_la_pausa, st.paso.adelanto);
    } else {
        core::Pacing::sleep_with(0.8, st.paso.en_la_pausa, st.paso.adelanto, st.archivado);
    }
}

// Filed: from here on nothing may count the file a second time.
void anotar_archivado(const ArchivoDeFila& archivo, Intentos& st)
{
    if (st.ya_estaba)
        archivo.log_queue.put_line(core::Level::Info,
                                   QStringLiteral("%1: ya estaba guardado").arg(QFileInfo(st.destino).fileName()));
    else
        archivo.log_queue.put_line(core::Level::Success,
                                   QStringLiteral("%1 OK -> %2").arg(st.k.word, QFileInfo(st.destino).fileName()));
    ++(archivo.tally.*st.k.ok);
    archivo.log_queue.put(detail::registro_progreso(archivo.tally, archivo.total_esperado));
    if (st.tras_el_archivo)
        throw *st.tras_el_archivo;
    pausa_tras_archivo(archivo, st);
}

void no_archivado(const ArchivoDeFila& archivo, Intentos& st)
{
    ++(archivo.tally.*st.k.fallidos);
    if (!st.fallo_dicho)
        archivo.log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("%1 no detectado (clave %2...)").arg(st.k.word, st.key_start));
}

} // namespace

void descargar_archivo_fila(const ArchivoDeFila& archivo, const PasoFila& paso)
{
    Intentos st(archivo, paso);
    // Where the file lies when the step ends, however it ends: the run's record names it.
    struct Anotar {
        const ArchivoDeFila& archivo;
        const QString& ruta;
        ~Anotar() { anotar_archivo(archivo.tally, archivo.clave, archivo.kind == FileKind::XML, ruta); }
    } anotar{archivo, st.anotada};
    // The chosen link exists exactly when the link expression matches anything.
    const std::optional<webdriver::Element> primero =
        st.paso.enlace_buscado ? st.paso.enlace : detail::enlace_de_fila(archivo.row, archivo.kind);
    if (!primero) {
        ++(archivo.tally.*st.k.fallidos);
        return;
    }
    vaciar_carpeta_temporal(archivo.temp_dir);
    for (int i = 0; i < max_reintentos; ++i) {
        const Intento r = intentar(archivo, st, i, primero);
        if (r == Intento::Archivado) {
            anotar_archivado(archivo, st);
            return;
        }
        if (r == Intento::Terminar)
            break;
    }
    no_archivado(archivo, st);
}

} // namespace velarix::download
