#include "download/DownloadWait.h"

#include "core/Pacing.h"
#include "core/SupportLog.h"
#include "download/FolderWatch.h"
#include "download/Preflight.h"
#include "portal/TableLocator.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace velarix::download {

namespace {

bool es_marcador(const QString& name)
{
    return name.endsWith(QStringLiteral(".crdownload"), Qt::CaseInsensitive);
}

std::pair<qint64, qint64> estado_de(const QFileInfo& fi)
{
    return {fi.size(), fi.lastModified().toMSecsSinceEpoch()};
}

// Every file in the folder with its size and modification time.
std::map<QString, std::pair<qint64, qint64>> contenido(const QString& folder)
{
    std::map<QString, std::pair<qint64, qint64>> out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        out[fi.fileName()] = estado_de(fi);
    return out;
}

constexpr int DESCARGA_EN_CURSO = 0;

// Downloads already told as failed or cancelled, by browser and id: an old one is never taken
// for a later click's.
std::mutex g_juzgadas_mutex;
std::set<QString> g_juzgadas;

QString clave_de(const webdriver::Session& d, const QString& id)
{
    return QString::number(d.devtools_endpoint().port) + QLatin1Char(':') + id;
}

void juzgar(const webdriver::Session& d, const DescargaEnChrome& item)
{
    std::lock_guard lock(g_juzgadas_mutex);
    g_juzgadas.insert(clave_de(d, item.id));
    core::SupportLog::instance().diagnostic(QStringLiteral("Chrome: descarga %1 en estado %2 (%3)")
                                                .arg(item.id, QString::number(item.estado), item.motivo));
}

// This click's download in Chrome's list (newest first): the newest one begun since the click
// that was not told before.
std::optional<DescargaEnChrome> de_este_clic(const EsperaDescarga& e)
{
    if (!e.lista)
        return std::nullopt;
    const auto items = e.lista->leer();
    if (!items)
        return std::nullopt;
    std::lock_guard lock(g_juzgadas_mutex);
    for (const DescargaEnChrome& i : *items) {
        // Chrome counts whole seconds: one of slack.
        if (i.iniciada_s + 1 < e.clic_s)
            break;
        if (!g_juzgadas.count(clave_de(e.driver, i.id)))
            return i;
    }
    return std::nullopt;
}

[[noreturn]] void fallo_en_chrome(const EsperaDescarga& e, const QString& folder, const DescargaEnChrome& item,
                                  webdriver::DownloadFailure f)
{
    juzgar(e.driver, item);
    if (f == webdriver::DownloadFailure::File)
        interrumpir_si_disco(folder);
    throw DescargaFallida(QStringLiteral("falló en Chrome (%1)").arg(webdriver::download_failure_word(f)));
}

// What of this click is being written: its partial-download markers, and the hidden file Chrome
// writes before it has named a download.
std::map<QString, std::pair<qint64, qint64>> parciales_del_clic(const MarcadoresParciales& m,
                                                                const MarcadoresParciales* antes)
{
    std::map<QString, std::pair<qint64, qint64>> out;
    const auto nuevo = [](const std::map<QString, std::pair<qint64, qint64>>* antes, const QString& nombre,
                          const std::pair<qint64, qint64>& estado) {
        if (!antes)
            return true;
        const auto it = antes->find(nombre);
        return it == antes->end() || it->second != estado;
    };
    for (const auto& [nombre, estado] : m.por_nombre)
        if (nuevo(antes ? &antes->por_nombre : nullptr, nombre, estado))
            out[nombre] = estado;
    for (const auto& [nombre, estado] : m.archivos)
        if (nombre.startsWith(QLatin1Char('.')) && nuevo(antes ? &antes->archivos : nullptr, nombre, estado))
            out[nombre] = estado;
    return out;
}

} // namespace

MarcadoresParciales marcadores_parciales(const QString& folder)
{
    MarcadoresParciales out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        (es_marcador(fi.fileName()) ? out.por_nombre : out.archivos)[fi.fileName()] = estado_de(fi);
    return out;
}

std::optional<QString> wait_latest_finished_file(const QString& folder, double timeout,
                                                 const MarcadoresParciales* antes_del_clic)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    const QDir dir(folder);
    // Set up before the first look, so a name that appears after it wakes the wait at once.
    FolderWatch watch(folder);
    // A marker that was there before the click and has not changed since is not this download.
    const auto en_curso = [&](const QFileInfo& fi) {
        if (!antes_del_clic)
            return true;
        const auto it = antes_del_clic->por_nombre.find(fi.fileName());
        return it == antes_del_clic->por_nombre.end() || it->second != estado_de(fi);
    };
    while (clock::now() < deadline) {
        const QFileInfoList all = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        bool in_progress = false;
        QFileInfoList groups[3]; // PDFs, XMLs, any other name
        for (const QFileInfo& fi : all) {
            const QString name = fi.fileName();
            if (es_marcador(name)) {
                if (en_curso(fi)) {
                    in_progress = true;
                    break;
                }
                continue;
            }
            if (fi.isHidden() || !fi.isFile() || name.startsWith(PREFIJO_PRUEBA))
                continue;
            if (antes_del_clic) {
                const auto it = antes_del_clic->archivos.find(name);
                if (it != antes_del_clic->archivos.end() && it->second == estado_de(fi))
                    continue; // there before the click, untouched
            }
            // Any letter case, as on Windows, so "K.XML" and "K.Pdf" count everywhere.
            if (name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                groups[0].append(fi);
            else if (name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
                groups[1].append(fi);
            else
                groups[2].append(fi);
        }
        if (!in_progress) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            bool empty_settling = false;
            std::optional<QFileInfo> newest;
            for (const QFileInfoList& group : groups) {
                for (const QFileInfo& fi : group) {
                    const QDateTime t = fi.lastModified();
                    if (!t.isValid())
                        continue; // gone since the listing
                    if (fi.size() == 0 && t.toUTC().msecsTo(now) < EMPTY_SETTLE.count()) {
                        empty_settling = true;
                        continue;
                    }
                    if (!newest || t > newest->lastModified())
                        newest = fi; // a tie keeps the earlier one: PDFs, then XMLs, then other names
                }
            }
            // An empty file that may still be a reserved name keeps the answer back.
            if (newest && !empty_settling)
                return newest->absoluteFilePath();
            if (empty_settling) {
                // Looked at again once the empty file has settled, even when nothing changes.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
                watch.wait(std::min(left, std::chrono::milliseconds(100)) + std::chrono::milliseconds(1));
                continue;
            }
        }
        // Woken by any change of names; the folder is looked at again at least every half second.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        watch.wait(std::min(left, core::Pacing::limit(0.5)) + std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

std::optional<QString> esperar_descarga(const EsperaDescarga& e, const QString& folder, double timeout,
                                        const MarcadoresParciales* antes_del_clic)
{
    using clock = std::chrono::steady_clock;
    const auto inicio = clock::now();
    const auto deadline = inicio + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    // Between two looks at the browser; a finished file still ends the wait the moment it lands.
    // Closer together just after the click, when a failed download is most likely told.
    const auto entre_miradas = [&inicio](clock::time_point ahora) {
        return ahora - inicio < std::chrono::seconds(5) ? std::chrono::milliseconds(400) : std::chrono::milliseconds(1000);
    };
    const double cada_aviso = core::Pacing::scaled(30.0);
    int avisos = 0;
    std::optional<MarcadoresParciales> previos;
    std::optional<RunInterrupted> cambio; // the page changed while this download kept growing
    // A download counts as growing while its marker changed within this time (a server may hold
    // the last bytes back a moment).
    constexpr auto QUIETO = std::chrono::seconds(5);
    auto ultimo_cambio = inicio;
    // The last time this click's partial files changed, and how long they may stay as they are.
    const auto sin_datos = core::Pacing::limit(SIN_DATOS_S);
    std::map<QString, std::pair<qint64, qint64>> parciales_antes;
    auto ultimo_dato = inicio;
    const auto en_curso = [&](const MarcadoresParciales& m) {
        for (const auto& [nombre, estado] : m.por_nombre) {
            const auto it = antes_del_clic ? antes_del_clic->por_nombre.find(nombre) : m.por_nombre.end();
            if (!antes_del_clic || it == antes_del_clic->por_nombre.end() || it->second != estado)
                return true;
        }
        return false;
    };
    for (;;) {
        const auto ahora = clock::now();
        if (ahora >= deadline)
            break;
        const auto tramo = std::min<clock::duration>(deadline - ahora, entre_miradas(ahora));
        if (auto got = wait_latest_finished_file(folder, std::chrono::duration<double>(tramo).count(), antes_del_clic)) {
            if (cambio && e.al_terminar)
                *e.al_terminar = std::move(cambio);
            return got;
        }
        if (clock::now() >= deadline)
            break;

        const double esperado = std::chrono::duration<double>(clock::now() - inicio).count();
        while (cada_aviso > 0 && esperado >= cada_aviso * (avisos + 1)) {
            ++avisos;
            e.log_queue.put_line(core::Level::Info, QStringLiteral("Esperando la descarga del %1 (clave %2...): %3 s")
                                                        .arg(e.palabra, e.key_start, QString::number(30 * avisos)));
        }

        MarcadoresParciales marcas = marcadores_parciales(folder);
        if (!previos || marcas.por_nombre != previos->por_nombre)
            ultimo_cambio = clock::now();
        const bool crece = en_curso(marcas) && clock::now() - ultimo_cambio < QUIETO;
        if (cambio) {
            if (!crece)
                throw *cambio;
        } else {
            const EstadoNavegador estado = comprobar_navegador(e.driver, e.fila);
            if (estado == EstadoNavegador::PaginaCambio && crece && e.al_terminar)
                cambio = RunInterrupted(core::RunEnd::PageChanged, core::Level::Warning, TEXTO_PAGINA_CAMBIO);
            else
                interrumpir_si_perdido(estado);
        }

        const auto parciales = parciales_del_clic(marcas, antes_del_clic);
        if (parciales != parciales_antes) {
            parciales_antes = parciales;
            ultimo_dato = clock::now();
        }
        if (parciales.empty()) {
            // Nothing of it is being written: Chrome may have ended it (it removes the partial
            // file at once), or not begun it yet.
            if (const auto mia = de_este_clic(e))
                if (const auto f = webdriver::download_failure(mia->estado, mia->motivo))
                    fallo_en_chrome(e, folder, *mia, *f);
        } else if (clock::now() - ultimo_dato >= sin_datos) {
            const auto mia = de_este_clic(e);
            if (mia) {
                if (const auto f = webdriver::download_failure(mia->estado, mia->motivo))
                    fallo_en_chrome(e, folder, *mia, *f);
            }
            // Chrome's own check of a whole file takes up to 7 s, whatever the pace.
            constexpr auto CHEQUEO_DE_CHROME = std::chrono::seconds(10);
            // All its bytes are there (Chrome's own check may hold a whole file back a while), or
            // it is whole already: the file is on its way. Not for ever: a name Chrome cannot
            // write (one of 300 characters) leaves a whole file that is never named.
            const bool entera = mia && (mia->estado != DESCARGA_EN_CURSO || mia->porcentaje >= 100);
            if (!entera || clock::now() - ultimo_dato >= std::max<clock::duration>(2 * sin_datos, CHEQUEO_DE_CHROME)) {
                if (mia) {
                    e.lista->cancelar(mia->id);
                    juzgar(e.driver, *mia);
                }
                throw DescargaFallida(QStringLiteral("se detuvo (sin datos durante %1 s)").arg(SIN_DATOS_S));
            }
        }

        // A folder the browser can no longer write to will never see the file (a full disk is
        // told as such below).
        if (!crece && !falta_espacio(folder)) {
            if (const QString no = comprobar_temporal_escribible(folder); !no.isEmpty())
                throw RunInterrupted(core::RunEnd::Error, core::Level::Error, no);
        }
        // A download that has stopped growing on a disk without room will not finish.
        if (previos && marcas.por_nombre == previos->por_nombre && falta_espacio(folder))
            throw RunInterrupted(core::RunEnd::NoSpace, core::Level::Error,
                                 mensaje_sin_espacio(folder, std::max<qint64>(espacio_libre(folder), 0),
                                                     ESPACIO_MINIMO));
        previos = std::move(marcas);
    }
    if (cambio)
        throw *cambio;
    return std::nullopt;
}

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

} // namespace velarix::download
