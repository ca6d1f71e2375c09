#include "download/RowFile.h"

#include "core/Pacing.h"
#include "documents/AccessKey.h"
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

namespace {

// Every file in the folder with its size and modification time.
std::map<QString, std::pair<qint64, qint64>> contenido(const QString& folder)
{
    std::map<QString, std::pair<qint64, qint64>> out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        out[fi.fileName()] = {fi.size(), fi.lastModified().toMSecsSinceEpoch()};
    return out;
}

} // namespace

std::optional<QString> detail::clic_y_descarga(webdriver::Session& driver, const webdriver::Element& link,
                                               const QString& temp_dir, const EsperaArchivo& esperar)
{
    const auto espera = [&](double limite, const MarcadoresParciales* antes) {
        return esperar ? esperar(limite, antes) : wait_latest_finished_file(temp_dir, limite, antes);
    };
    // Markers already there (a download that never finished) do not hold this wait back.
    const MarcadoresParciales antes = marcadores_parciales(temp_dir);
    const auto carpeta_antes = contenido(temp_dir);
    portal::ClicPendiente clic = portal::clic_ordinario(driver, link);
    // The limits are scaled with every other wait, so tests can shorten them.
    const double limite = core::Pacing::scaled(WAIT_DOWNLOAD_TIMEOUT);
    if (clic.confirmado())
        return espera(limite, &antes);
    // A download that shows within 2 s proves the click landed; only without one is the element
    // asked, so the common case costs no extra command.
    const double confirmacion = core::Pacing::scaled(2.0);
    if (auto got = espera(confirmacion, &antes))
        return got;
    if (contenido(temp_dir) == carpeta_antes && clic.confirmar())
        return espera(limite, &antes);
    return espera(limite - confirmacion, &antes);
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

void descargar_archivo_fila(const ArchivoDeFila& a, const PasoFila& paso)
{
    webdriver::Session& driver = a.driver;
    core::LogQueue& log_queue = a.log_queue;
    const webdriver::Element& row = a.row;
    const FileKind kind = a.kind;
    const ContextoDePagina& pagina = a.pagina;
    const KindInfo k = kind_info(kind);
    // A key cell that holds no key is shown as the user sees it on the page, not as its file name.
    const QString key_start =
        (a.celda_clave.isEmpty() || documents::AccessKey::is_valid(a.clave) ? a.clave : a.celda_clave).left(20);
    // Where the file lies when the step ends, however it ends: the run's record names it.
    QString anotada;
    struct Anotar {
        const ArchivoDeFila& a;
        const QString& ruta;
        ~Anotar() { anotar_archivo(a.tally, a.clave, a.kind == FileKind::XML, ruta); }
    } anotar{a, anotada};

    // The chosen link exists exactly when the link expression matches anything.
    std::optional<webdriver::Element> primero =
        paso.enlace_buscado ? paso.enlace : detail::enlace_de_fila(row, kind);
    if (!primero) {
        ++(a.tally.*k.fallidos);
        return;
    }

    const QString& temp_dir = a.temp_dir;
    vaciar_carpeta_temporal(temp_dir);

    bool filed = false;
    bool fallo_dicho = false; // the last attempt's failure was logged with its reason
    // Asked only when the folder says nothing of a download: opened then, closed with the step.
    ListaDeDescargas lista(driver);
    // A page that changed while this file was still coming: raised once the file is filed.
    std::optional<RunInterrupted> tras_el_archivo;
    for (int i = 0; i < max_reintentos && !filed; ++i) {
        QString destino;
        bool ya_estaba = false;
        std::chrono::steady_clock::time_point archivado;
        try {
            // The first attempt follows the look-up just made; a later one looks again.
            const auto link = i == 0 ? primero : detail::enlace_de_fila(row, kind);
            if (!link)
                break;
            // The wait asks the browser now and then whether the row is still there.
            const EsperaDescarga espera{driver, log_queue, row, k.word, key_start, &tras_el_archivo,
                                        &lista, QDateTime::currentSecsSinceEpoch()};
            const auto got = detail::clic_y_descarga(
                driver, *link, temp_dir, [&](double limite, const MarcadoresParciales* antes) {
                    return esperar_descarga(espera, temp_dir, limite, antes);
                });
            if (!got)
                continue;
            const QFileInfo llegado(*got);
            // A file of the other kind: a late answer to the row's other click.
            if (llegado.suffix().toLower() == (kind == FileKind::XML ? QLatin1String("pdf") : QLatin1String("xml")))
                continue;
            if (llegado.size() == 0) {
                QFile::remove(*got);
                const QString vacio = QStringLiteral("El archivo descargado está vacío.");
                log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("El archivo descargado está vacío (clave %1...).").arg(key_start));
                throw std::runtime_error(vacio.toStdString());
            }
            // A file that is no whole document of this row is a failed attempt, kept for inspection.
            Archivado hecho;
            try {
                hecho = archivar_documento(*got, kind == FileKind::XML, a.filebase, a.clave, pagina, a.tally.documentos);
            } catch (const std::exception&) {
                fallo_al_archivar(destino_de_archivo(pagina.ruc, pagina.year, pagina.month, a.filebase, k.ext,
                                                     pagina.tipo_tabla, a.clave)
                                      .carpeta);
                throw;
            }
            anotada = hecho.ruta;
            if (!hecho.ok) {
                log_queue.put_line(core::Level::Warning, hecho.motivo);
                log_queue.put_line(core::Level::Info,
                                   (hecho.ya_estaba ? QStringLiteral("Ya estaba guardado para revisión en %1")
                                                    : QStringLiteral("Se guarda para revisión en %1"))
                                       .arg(QDir::toNativeSeparators(hecho.ruta)));
                if (hecho.definitivo) {
                    fallo_dicho = true; // said above; another download would be the same
                    break;
                }
                throw std::runtime_error(hecho.motivo.toStdString());
            }
            if (!hecho.clave_propia.isEmpty())
                a.tally.documentos.clave_de_fila = hecho.clave_propia;
            if (!hecho.contribuyente_hallado.isEmpty())
                log_queue.put_line(core::Level::Info, QStringLiteral("RUC no visible en la página; se toma de los documentos: %1")
                                                          .arg(hecho.contribuyente_hallado));
            destino = hecho.ruta;
            ya_estaba = hecho.ya_estaba;
            archivado = std::chrono::steady_clock::now();
        } catch (const RunInterrupted&) {
            throw;
        } catch (const DescargaFallida& f) {
            // Chrome said what became of it: tried again at once, and the last attempt names it.
            if (i < max_reintentos - 1) {
                log_queue.put_line(core::Level::Warning, QStringLiteral("La descarga del %1 %2; reintento %3/%4")
                                                             .arg(k.word, f.causa, QString::number(i + 1),
                                                                  QString::number(max_reintentos)));
            } else {
                fallo_dicho = true;
                log_queue.put_line(core::Level::Error,
                                   QStringLiteral("%1 falló después de %2 intentos (clave %3...): la descarga %4")
                                       .arg(k.word, QString::number(max_reintentos), key_start, f.causa));
            }
            continue;
        } catch (const std::exception& e) {
            interrumpir_tras_fallo(e, driver, row);
            if (i < max_reintentos - 1) {
                log_queue.put_line(core::Level::Warning,
                                   QStringLiteral("%1 reintento %2/%3 (clave %4...)")
                                       .arg(k.word, QString::number(i + 1), QString::number(max_reintentos),
                                            key_start));
                core::Pacing::sleep(1.0);
            } else {
                fallo_dicho = true;
                log_queue.put_line(core::Level::Error,
                                   QStringLiteral("%1 falló después de %2 intentos (clave %3...): %4")
                                       .arg(k.word, QString::number(max_reintentos), key_start, texto_de_fallo(e)));
            }
            continue;
        }

        // Filed: from here on nothing may count the file a second time.
        filed = true;
        if (ya_estaba)
            log_queue.put_line(core::Level::Info,
                               QStringLiteral("%1: ya estaba guardado").arg(QFileInfo(destino).fileName()));
        else
            log_queue.put_line(core::Level::Success,
                               QStringLiteral("%1 OK -> %2").arg(k.word, QFileInfo(destino).fileName()));
        ++(a.tally.*k.ok);
        log_queue.put(detail::registro_progreso(a.tally, a.total_esperado));
        if (tras_el_archivo)
            throw *tras_el_archivo;
        // The check is made at the start of the pause after the file: the next click still comes
        // no sooner than the pause after the filing.
        if (portal::verificar_error_servidor_sin_salir(driver, paso.salio_del_marco)) {
            log_queue.put_line(core::Level::Error,
                               QStringLiteral("Error del servidor detectado después de descargar %1. "
                                              "Esperando antes de continuar...")
                                   .arg(k.word));
            core::Pacing::sleep(5.0);
            core::Pacing::sleep_with(0.8, paso.en_la_pausa, paso.adelanto);
        } else {
            core::Pacing::sleep_with(0.8, paso.en_la_pausa, paso.adelanto, archivado);
        }
    }

    if (!filed) {
        ++(a.tally.*k.fallidos);
        if (!fallo_dicho)
            log_queue.put_line(core::Level::Warning,
                               QStringLiteral("%1 no detectado (clave %2...)").arg(k.word, key_start));
    }
}

} // namespace velarix::download
