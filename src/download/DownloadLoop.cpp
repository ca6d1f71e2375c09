#include "download/DownloadLoop.h"

#include "core/ErrorText.h"
#include "core/Pacing.h"
#include "documents/AccessKey.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "download/Preflight.h"
#include "portal/Paginator.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace velarix::download {

using core::Pacing;
using webdriver::By;
using webdriver::Element;
using webdriver::Session;

namespace {

// The run's own pauses.
constexpr double ESPERA_PRIMERA_PAGINA = 2.0;
constexpr double ESPERA_SIGUIENTE_PAGINA = 2.5;
constexpr double ESPERA_ERROR_SERVIDOR = 5.0;
constexpr double ESPERA_ENTRE_XML_Y_PDF = 0.5;

// The interval of emptying Chrome's download list (a test may set another) and how often it was.
std::atomic<int> g_lista_cada{0};
std::atomic<int> g_listas_vaciadas{0};

int vaciar_lista_cada()
{
    const int n = g_lista_cada.load();
    return n > 0 ? n : VACIAR_LISTA_DE_DESCARGAS_CADA;
}

// Puts the browser in the document that holds the table: the top document, then the table's frame.
void entrar_documento_tabla(Session& driver, const QString& tipo_tabla)
{
    driver.switch_to_default_content();
    if (const auto idx = portal::indice_marco(tipo_tabla))
        driver.switch_to_frame(*idx);
}

// Rows the count announced that the run never worked, counted once as failed for every kind the
// run fetches. Nothing when no count was given.
std::optional<int> contar_filas_sin_trabajar(RunTally& tally, int total_esperado, bool es_emitidos)
{
    const int por_fila = archivos_por_fila(es_emitidos);
    if (total_esperado <= 0 || por_fila == 0)
        return std::nullopt;
    tally.sin_trabajar_contadas = true;
    const int sin_trabajar = std::max(0, total_esperado / por_fila - tally.filas_trabajadas);
    if (DESCARGAR_XML && !es_emitidos)
        tally.total_fallidos_xml += sin_trabajar;
    if (DESCARGAR_PDF)
        tally.total_fallidos_pdf += sin_trabajar;
    return sin_trabajar;
}

QString nombre_tipo(const std::exception& e)
{
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char* dem = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && dem) {
        QString name = QString::fromUtf8(dem);
        std::free(dem);
        return name;
    }
    std::free(dem);
#endif
    return QString::fromUtf8(raw);
}

QString detalles(const std::exception& e, const QString& donde)
{
    QString tipo = nombre_tipo(e);
    if (const auto* wd = dynamic_cast<const webdriver::WebDriverError*>(&e))
        tipo += QStringLiteral(" [%1]").arg(wd->error());
    return QStringLiteral("\nTipo: %1\nMensaje: %2\nDónde: %3").arg(tipo, core::error_text(e), donde);
}

enum class Fin { Seguir, Resumen };
enum class Preparacion { Lista, SinResumen, NoEmpieza };

class Corrida {
public:
    Corrida(Session& d, core::LogQueue& q, int total_esperado, std::shared_ptr<core::Event> stop,
            std::shared_ptr<core::Event> pause)
        : d(d), q(q), total_esperado(total_esperado), stop(std::move(stop)), pause(std::move(pause))
    {
    }

    // SinResumen when the run ended before it could start (its one error posted); NoEmpieza when
    // the checks before the first click failed (posted): the run ends with its summary.
    Preparacion preparar();
    void bucle_de_paginas();
    // The checks before the first click failed: every announced file is missing.
    void no_empezada() { terminar_cuentas(); }
    void resumen();

private:
    void info(const QString& t) { q.put_line(core::Level::Info, t); }
    void warning(const QString& t) { q.put_line(core::Level::Warning, t); }
    void error(const QString& t) { q.put_line(core::Level::Error, t); }
    void success(const QString& t) { q.put_line(core::Level::Success, t); }

    bool stop_pedido() const { return stop && stop->is_set(); }
    bool en_pausa() const { return pause && !pause->is_set(); }
    void detenido()
    {
        detenida = true;
        fin = core::RunEnd::StoppedByUser;
        warning(QStringLiteral("Descarga detenida por el usuario."));
    }
    // Ends the run on something that makes every further file pointless; told once.
    void interrumpida(const RunInterrupted& r)
    {
        fin = r.fin;
        q.put_line(r.nivel, r.texto);
    }
    // The table is gone at a point where the run needs it: the browser is gone, or its page changed.
    void tabla_perdida();
    // The files of the row being worked that are counted neither way yet count as failed.
    void contar_pendientes_de_fila();
    // The destination folder of this run's files.
    QString carpeta_destino() const;
    bool comprobar_antes();

    // False when the table was lost on the way back to page 1 (reported): the run ends.
    bool volver_a_la_primera();
    void leer_contexto();
    void mapear_columnas();

    Fin inicio_de_pagina(std::vector<Element>& filas);
    Fin trabajar_filas(const std::vector<Element>& filas);
    Fin paginar();
    void terminar_cuentas();
    // Ends paging early because the table did not show the next page; every row of the query that
    // was not worked counts as failed, so a short run never looks complete.
    void paginacion_detenida(const QString& motivo);

    // The taxpayer, period and server-error readers leave the browser in the top document. A table
    // found inside a frame ("_iframe[idx]") is therefore re-entered (top document, then frame idx)
    // before its header, rows and links are worked, so it downloads like a table in the page;
    // its element references stay valid once the frame is current again. The check after each
    // file asks from inside the frame, so the frame is re-entered only when a reader has left it.
    void volver_a_la_tabla()
    {
        if (fuera_de_la_tabla && portal::indice_marco(tipo_tabla_actual))
            entrar_documento_tabla(d, tipo_tabla_actual);
        fuera_de_la_tabla = false;
    }

    // What a row's step reads before its files: its cells' texts and its links.
    struct LecturaFila {
        std::exception_ptr fallo; // reported where the row is worked
        bool sin_celdas = false;
        QString texto_clave, tipo_serie;
        std::optional<Element> enlace_xml, enlace_pdf;
    };
    LecturaFila leer_fila(const Element& fila);
    void trabajar_fila(const Element& fila, int r_idx, LecturaFila lectura, const Element* siguiente);

    Session& d;
    core::LogQueue& q;
    const int total_esperado;
    const std::shared_ptr<core::Event> stop, pause;

    bool es_emitidos = false;
    QString tipo_tabla_actual;
    QString ruc_dest, year_consulta, month_consulta;
    std::optional<int> idx_clave, idx_tipo_serie;
    RunTally tally;
    portal::LocatedTable loc;
    portal::Paginator paginador{d};

    bool fuera_de_la_tabla = true; // a reader may have left the table's frame
    // The next row's reads, made in the pause after the current row's last file.
    std::optional<LecturaFila> lectura_siguiente;
    // How long before the end of a pause its reads start: a little more than they took last time.
    std::chrono::microseconds adelanto_fila{30000}, adelanto_enlace{15000};
    // Files filed when Chrome's download list was last emptied.
    int archivos_al_vaciar_lista = 0;

    bool detenida = false;         // by the user
    core::RunEnd fin = core::RunEnd::Completed;
    int sin_procesar = 0; // documents not worked after a user stop
    // The row being worked: the tally when it began and the kinds it fetches.
    RunTally al_empezar_fila;
    bool fila_con_xml = false, fila_con_pdf = false;
    // Destinations of the rows this run worked, by hash: a run of thousands of documents keeps
    // 8 bytes a file instead of its path. Two paths that share a hash only cost a fetch that the
    // identical-bytes check then drops.
    QSet<size_t> nombres_de_esta_corrida;
    bool pagina_1_fallida = false; // the run began on a later page
};

// The row's cells (every td inside it), the wrapper of the access-key cell and of the
// type-and-series cell as cell_text chooses it, and the XML and PDF links as the file step
// chooses them: one exchange instead of one per look-up. The texts are then read through the
// driver, which gives the visible text exactly as cell_text reads it.
const QString& script_fila()
{
    static const QString script = QStringLiteral(R"JS(/* celdas y enlaces de fila */
var row = arguments[0], wrapper = arguments[5];
var tds = row.getElementsByTagName('td');
var cell = function (i) {
    if (i < 0 || i >= tds.length) return null;
    var w = tds[i].querySelector(wrapper);
    return w ? w : tds[i];
};
var link = )JS") + detail::js_elegir_enlace() + QStringLiteral(R"JS(;
return {celdas: tds.length, clave: cell(arguments[1]), tipo: cell(arguments[2]),
        xml: link(row, arguments[3]), pdf: link(row, arguments[4])};)JS");
    return script;
}

// A little more than the reads took, so the next pause starts them in time.
std::chrono::microseconds adelanto_para(std::chrono::steady_clock::duration tomado)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(tomado);
    return std::max(std::chrono::microseconds(5000), us * 3 / 2 + std::chrono::microseconds(2000));
}

Preparacion Corrida::preparar()
{
    try {
        d.current_url();
    } catch (const std::exception& e) {
        error(QStringLiteral("El navegador se cerró inesperadamente: %1").arg(core::error_text(e)));
        return Preparacion::SinResumen;
    }

    info(QStringLiteral("Buscando tabla de comprobantes..."));
    loc = portal::find_table_anywhere(d);
    if (!loc.found()) {
        error(QStringLiteral("No se encontró la tabla de comprobantes. Asegúrate de estar en la página correcta."));
        return Preparacion::SinResumen;
    }
    info(QStringLiteral("Tabla detectada: %1").arg(loc.label));
    es_emitidos = portal::es_tabla_emitidos(loc.label);
    info(es_emitidos ? QStringLiteral("Tabla de documentos EMITIDOS detectada: solo se descargarán PDFs")
                     : QStringLiteral("Tabla de documentos RECIBIDOS detectada: se descargarán XMLs y PDFs"));

    if (!volver_a_la_primera())
        return Preparacion::SinResumen;
    tipo_tabla_actual = loc.label;
    leer_contexto();
    mapear_columnas();

    tally = RunTally{};
    core::ProgressRecord primero;
    primero.total = total_esperado > 0 ? total_esperado : 0;
    q.put(primero);
    return comprobar_antes() ? Preparacion::Lista : Preparacion::NoEmpieza;
}

QString Corrida::carpeta_destino() const
{
    return destino_de_archivo(ruc_dest, year_consulta, month_consulta, QStringLiteral("_"), QStringLiteral("xml"),
                              tipo_tabla_actual)
        .carpeta;
}

// Before the first click: a folder that cannot take the files or a disk without room is told
// once, and nothing is asked of the portal.
bool Corrida::comprobar_antes()
{
    QString problema;
    try {
        problema = comprobar_antes_de_descargar(TEMP_DOWNLOADS_DIR(), carpeta_destino(), total_esperado);
    } catch (const std::exception& e) {
        problema = core::error_text(e);
    }
    if (problema.isEmpty())
        return true;
    error(problema);
    fin = problema.startsWith(QStringLiteral("No hay espacio")) ? core::RunEnd::NoSpace : core::RunEnd::Error;
    return false;
}

void Corrida::tabla_perdida()
{
    bool perdido = false;
    try {
        d.command(QStringLiteral("GET"), QStringLiteral("/url"), {}, LIMITE_COMPROBACION);
    } catch (const std::exception& e) {
        perdido = es_navegador_perdido(e);
    }
    interrumpida(perdido ? RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO)
                         : RunInterrupted(core::RunEnd::PageChanged, core::Level::Warning, TEXTO_PAGINA_CAMBIO));
}

void Corrida::contar_pendientes_de_fila()
{
    const RunTally& a = al_empezar_fila;
    if (fila_con_xml
        && tally.total_ok_xml + tally.total_fallidos_xml + tally.ya_xml == a.total_ok_xml + a.total_fallidos_xml + a.ya_xml)
        ++tally.total_fallidos_xml;
    if (fila_con_pdf
        && tally.total_ok_pdf + tally.total_fallidos_pdf + tally.ya_pdf == a.total_ok_pdf + a.total_fallidos_pdf + a.ya_pdf)
        ++tally.total_fallidos_pdf;
    fila_con_xml = fila_con_pdf = false;
}

bool Corrida::volver_a_la_primera()
{
    // The count that precedes a run leaves the table on its last page. The paginator lives
    // beside the table, so it is looked up in the table's own document (a frame, when it is in one).
    try {
        entrar_documento_tabla(d, loc.label);
        info(QStringLiteral("Navegando a la primera página de la tabla..."));
        switch (paginador.donde_empieza()) {
        case portal::Paginator::Inicio::SinPaginador:
            info(QStringLiteral("No se encontró paginador o tabla tiene una sola página"));
            break;
        case portal::Paginator::Inicio::EnPrimera:
            info(QStringLiteral("Ya estamos en página 1"));
            break;
        case portal::Paginator::Inicio::EnOtra: {
            info(QStringLiteral("No estamos en página 1, navegando..."));
            portal::LocatedTable nueva = loc;
            const portal::CambioPagina cambio = paginador.ir_a_primera(nueva, ESPERA_PRIMERA_PAGINA);
            if (!nueva.body) {
                error(QStringLiteral("No se pudo encontrar la tabla después de navegar a página 1"));
                return false;
            }
            loc = std::move(nueva);
            pagina_1_fallida = cambio != portal::CambioPagina::Nueva;
            if (pagina_1_fallida)
                throw portal::Paginator::no_volvio_a_la_primera();
            info(QStringLiteral("Navegación a página 1 completada"));
            break;
        }
        }
    } catch (const std::exception& e) {
        warning(QStringLiteral("No se pudo verificar/navegar a página 1: %1. Continuando...").arg(core::error_text(e)));
    }
    return true;
}

// The taxpayer and the period, which name the folders every file of the run lands in.
void Corrida::leer_contexto()
{
    const auto ruc = portal::detectar_ruc_consulta(d);
    if (!ruc || ruc->isEmpty()) {
        ruc_dest = QStringLiteral("SIN_RUC");
        warning(QStringLiteral("No se pudo detectar el RUC, usando 'SIN_RUC'"));
    } else {
        ruc_dest = *ruc;
        info(QStringLiteral("RUC detectado: %1").arg(ruc_dest));
    }

    std::tie(year_consulta, month_consulta) = portal::detectar_anio_mes_consulta(d);
    fuera_de_la_tabla = true;
    info(QStringLiteral("Año de consulta detectado: %1").arg(year_consulta));
    info(QStringLiteral("Mes de consulta detectado: %1").arg(month_consulta));
}

// Column positions, once for the whole run.
void Corrida::mapear_columnas()
{
    volver_a_la_tabla();
    if (!loc.table)
        throw std::runtime_error("la tabla no tiene elemento de tabla");
    const portal::HeaderMap header_map = portal::get_header_index_map(*loc.table);
    idx_clave = portal::find_idx(header_map, CANDIDATOS_CLAVE, IDX_CLAVE_DEFECTO);
    idx_tipo_serie = portal::find_idx(header_map, CANDIDATOS_TIPO_SERIE, IDX_TIPO_SERIE_DEFECTO);
}

Fin Corrida::inicio_de_pagina(std::vector<Element>& filas)
{
    if (stop_pedido()) {
        detenido();
        return Fin::Resumen;
    }
    if (en_pausa()) {
        info(QStringLiteral("Descarga pausada, esperando confirmación..."));
        pause->wait();
        if (stop_pedido()) {
            detenido();
            return Fin::Resumen;
        }
        info(QStringLiteral("Descarga reanudada."));
    }

    try {
        d.switch_to_default_content();
        loc = portal::find_table_anywhere(d);
        if (!loc.found()) {
            error(QStringLiteral("No se pudo re-encontrar la tabla"));
            tabla_perdida();
            return Fin::Resumen;
        }
        tipo_tabla_actual = loc.label;
        filas = loc.body->find_elements(By::xpath(portal::vocab::XPATH_DATA_ROWS));
    } catch (const std::exception& e) {
        error(QStringLiteral("Error al obtener filas de la tabla: %1").arg(core::error_text(e)));
        tabla_perdida();
        return Fin::Resumen;
    }

    info(QStringLiteral("Página %1: %2 filas | XML: %3 | PDF: %4")
             .arg(QString::number(paginador.pagina()), QString::number(filas.size()), QString::number(tally.total_ok_xml),
                  QString::number(tally.total_ok_pdf)));

    const bool error_servidor = portal::verificar_error_servidor(d);
    fuera_de_la_tabla = true;
    if (error_servidor) {
        error(QStringLiteral("Error del servidor detectado antes de procesar la página. Esperando antes de continuar..."));
        loc = paginador.tras_error_del_servidor(ESPERA_ERROR_SERVIDOR);
        if (!loc.found()) {
            error(QStringLiteral("No se pudo encontrar la tabla después del error del servidor. Deteniendo descarga."));
            tabla_perdida();
            return Fin::Resumen;
        }
        tipo_tabla_actual = loc.label;
        filas = loc.body->find_elements(By::xpath(portal::vocab::XPATH_DATA_ROWS));
        if (filas.empty()) {
            error(QStringLiteral("No hay filas en la tabla después del error. Deteniendo descarga."));
            fin = core::RunEnd::Error;
            return Fin::Resumen;
        }
    }
    return Fin::Seguir;
}

void Corrida::paginacion_detenida(const QString& motivo)
{
    fin = core::RunEnd::Error;
    const auto sin_trabajar = contar_filas_sin_trabajar(tally, total_esperado, es_emitidos);
    if (!sin_trabajar)
        warning(QStringLiteral("%1; paginación detenida. No se sabe cuántas filas quedan sin procesar.").arg(motivo));
    else if (*sin_trabajar == 0)
        warning(QStringLiteral("%1; paginación detenida.").arg(motivo));
    else
        warning(QStringLiteral("%1; paginación detenida. %2 filas sin procesar se cuentan como fallidas.")
                    .arg(motivo, QString::number(*sin_trabajar)));
}

Corrida::LecturaFila Corrida::leer_fila(const Element& fila)
{
    const auto inicio = std::chrono::steady_clock::now();
    LecturaFila l;
    try {
        volver_a_la_tabla();
        // The link of the row's first step: the XML of a received document, the PDF of an issued
        // one (a received row's PDF is looked up in the pause before its own step).
        const bool con_xml = DESCARGAR_XML && !es_emitidos;
        const auto opciones = [](bool usar, FileKind kind) {
            return usar ? QJsonArray::fromStringList(detail::opciones_de_enlace(kind)) : QJsonArray{};
        };
        // Only an issued PDF is named after the type-and-series text. A received row's is not read:
        // every element reference handed out stays in the page until it is reloaded, and the
        // portal's table pages without reloading.
        const int idx_tipo = es_emitidos ? idx_tipo_serie.value_or(-1) : -1;
        const QJsonObject o =
            d.execute_script(script_fila(), QJsonArray{fila.to_json(), idx_clave.value_or(-1), idx_tipo,
                                                     opciones(con_xml, FileKind::XML), opciones(!con_xml, FileKind::PDF),
                                                     portal::vocab::CSS_CELL_WRAPPER})
                .toObject();
        if (o.value(QLatin1String("celdas")).toInt() <= 0) {
            l.sin_celdas = true;
            return l;
        }
        const auto texto = [&](QLatin1String clave) {
            const auto el = d.as_element(o.value(clave));
            return el ? portal::detail::texto_de_celda(el->text()) : QString();
        };
        l.texto_clave = texto(QLatin1String("clave"));
        l.tipo_serie = texto(QLatin1String("tipo"));
        l.enlace_xml = d.as_element(o.value(QLatin1String("xml")));
        l.enlace_pdf = d.as_element(o.value(QLatin1String("pdf")));
        // Read in the pause before the row's first click, which then has one exchange less.
        if (const auto& primero = con_xml ? l.enlace_xml : l.enlace_pdf)
            d.prepare_script_on(*primero);
    } catch (...) {
        l.fallo = std::current_exception();
    }
    adelanto_fila = adelanto_para(std::chrono::steady_clock::now() - inicio);
    return l;
}

void Corrida::trabajar_fila(const Element& fila, int r_idx, LecturaFila l, const Element* siguiente)
{
    if (l.fallo)
        std::rethrow_exception(l.fallo);
    if (l.sin_celdas)
        return;
    const bool con_xml = DESCARGAR_XML && !es_emitidos;
    if (l.texto_clave.isEmpty()) {
        warning(QStringLiteral("Fila %1: sin clave de acceso legible; se cuenta como fallida.").arg(r_idx));
        contar_pendientes_de_fila();
        return;
    }

    const QString clave = normalize_filename(l.texto_clave.left(LARGO_CLAVE));
    const QString nombre_pdf_emitido =
        (es_emitidos && !l.tipo_serie.isEmpty()) ? normalize_filename(l.tipo_serie) : clave;

    // A file an earlier run filed under the name filing would give it now is not fetched again.
    // Only a real key names a document surely: anything else is downloaded as before.
    const bool clave_valida = documents::AccessKey::is_valid(clave);
    // A name this run has already filed (two rows under one key) is no earlier run's: that row's
    // own document is fetched and numbered.
    const auto ya = [&](const QString& base, const QString& ext) {
        const DestinoArchivo destino =
            destino_de_archivo(ruc_dest, year_consulta, month_consulta, base, ext, tipo_tabla_actual, clave);
        const size_t h = qHash(destino.ruta());
        const bool antes = clave_valida && !nombres_de_esta_corrida.contains(h) && ya_archivado(destino);
        nombres_de_esta_corrida.insert(h);
        return antes;
    };
    const bool xml_ya = con_xml && ya(clave, QStringLiteral("xml"));
    const bool pdf_ya = DESCARGAR_PDF && ya(es_emitidos ? nombre_pdf_emitido : clave, QStringLiteral("pdf"));
    tally.ya_xml += xml_ya ? 1 : 0;
    tally.ya_pdf += pdf_ya ? 1 : 0;
    if (xml_ya || pdf_ya)
        q.put(detail::registro_progreso(tally, total_esperado));

    // The pause after the row's last file reads the next row.
    PasoFila ultimo;
    ultimo.salio_del_marco = &fuera_de_la_tabla;
    if (siguiente) {
        ultimo.en_la_pausa = [this, siguiente] { lectura_siguiente = leer_fila(*siguiente); };
        ultimo.adelanto = adelanto_fila;
    }

    if (con_xml && !xml_ya) {
        PasoFila paso;
        paso.enlace_buscado = true;
        paso.enlace = l.enlace_xml;
        paso.salio_del_marco = &fuera_de_la_tabla;
        descargar_archivo_fila(d, q, fila, FileKind::XML, clave, clave, ruc_dest, year_consulta, month_consulta,
                               tipo_tabla_actual, total_esperado, tally, paso);
        // The PDF step's look-up is made at the end of the pause that precedes it.
        std::exception_ptr fallo;
        bool buscado = false;
        const auto buscar_pdf = [&] {
            const auto inicio = std::chrono::steady_clock::now();
            try {
                volver_a_la_tabla();
                ultimo.enlace = detail::enlace_de_fila(fila, FileKind::PDF);
                buscado = true;
            } catch (...) {
                fallo = std::current_exception();
            }
            adelanto_enlace = adelanto_para(std::chrono::steady_clock::now() - inicio);
        };
        if (DESCARGAR_XML && DESCARGAR_PDF && !pdf_ya)
            Pacing::sleep_with(ESPERA_ENTRE_XML_Y_PDF, buscar_pdf, adelanto_enlace);
        if (fallo)
            std::rethrow_exception(fallo);
        ultimo.enlace_buscado = buscado;
    } else if (!con_xml) {
        ultimo.enlace_buscado = true;
        ultimo.enlace = l.enlace_pdf;
    }
    // (a received row whose XML was filed before looks its PDF link up in its own step)
    if (DESCARGAR_PDF && !pdf_ya) {
        volver_a_la_tabla();
        descargar_archivo_fila(d, q, fila, FileKind::PDF, es_emitidos ? nombre_pdf_emitido : clave, clave, ruc_dest,
                               year_consulta, month_consulta, tipo_tabla_actual, total_esperado, tally, ultimo);
    }
}

Fin Corrida::trabajar_filas(const std::vector<Element>& filas)
{
    lectura_siguiente.reset();
    for (std::size_t i = 0; i < filas.size(); ++i) {
        const Element& fila = filas[i];
        const int r_idx = int(i) + 1;
        if (stop_pedido()) {
            detenido();
            return Fin::Resumen;
        }
        if (en_pausa()) {
            pause->wait();
            lectura_siguiente.reset(); // read before the pause: the page may have changed since
            if (stop_pedido()) {
                detenido();
                return Fin::Resumen;
            }
        }
        ++tally.filas_trabajadas;
        al_empezar_fila = tally;
        fila_con_xml = DESCARGAR_XML && !es_emitidos;
        fila_con_pdf = DESCARGAR_PDF;
        try {
            try {
                LecturaFila l = lectura_siguiente ? std::move(*lectura_siguiente) : leer_fila(fila);
                lectura_siguiente.reset();
                trabajar_fila(fila, r_idx, std::move(l), i + 1 < filas.size() ? &filas[i + 1] : nullptr);
            } catch (const RunInterrupted&) {
                throw;
            } catch (const std::exception& e) {
                // A browser that is gone or a page that changed fails every later row too.
                interrumpir_tras_fallo(e, d, fila);
                error(QStringLiteral("Error procesando fila %1: %2").arg(QString::number(r_idx), core::error_text(e)));
                contar_pendientes_de_fila();
            }
        } catch (const RunInterrupted& r) {
            contar_pendientes_de_fila();
            lectura_siguiente.reset();
            interrumpida(r);
            return Fin::Resumen;
        }
        fila_con_xml = fila_con_pdf = false;
    }
    lectura_siguiente.reset();
    return Fin::Seguir;
}

Fin Corrida::paginar()
{
    QString paso;
    try {
        // The paginator is looked up beside the table (inside its frame, when it is in one).
        paso = QStringLiteral("volver al documento de la tabla");
        entrar_documento_tabla(d, tipo_tabla_actual);
        info(QStringLiteral("Verificando paginación (Total descargado: %1)...")
                 .arg(tally.total_ok_xml + tally.total_ok_pdf));

        paso = QStringLiteral("buscar los botones del paginador");
        switch (paginador.que_sigue()) {
        case portal::Paginator::Siguiente::Ultima:
            info(QStringLiteral("No hay más páginas (botón siguiente deshabilitado)."));
            return Fin::Resumen;
        case portal::Paginator::Siguiente::SinBoton:
            info(QStringLiteral("No se encontró botón de siguiente página."));
            // A table without paginator ends here; a page without the table is no end.
            d.switch_to_default_content();
            if (!portal::find_table_anywhere(d).found())
                tabla_perdida();
            return Fin::Resumen;
        case portal::Paginator::Siguiente::Hay:
            break;
        }

        const int siguiente = paginador.pagina() + 1;
        paso = QStringLiteral("leer la página mostrada y pulsar el botón de siguiente página");
        info(QStringLiteral("Paginando a página %1...").arg(siguiente));
        // Nothing downloads during a page turn: Chrome's list is emptied then, inside its pause.
        std::function<void()> vaciar_lista;
        const int archivos = tally.total_ok_xml + tally.total_ok_pdf;
        if (archivos - archivos_al_vaciar_lista >= vaciar_lista_cada())
            vaciar_lista = [this, archivos] {
                archivos_al_vaciar_lista = archivos;
                if (d.clear_download_list())
                    ++g_listas_vaciadas;
            };
        paginador.pulsar_siguiente(loc, ESPERA_SIGUIENTE_PAGINA, vaciar_lista);

        paso = QStringLiteral("comprobar el navegador");
        try {
            d.current_url();
        } catch (const std::exception&) {
            error(QStringLiteral("El navegador se cerró durante la paginación"));
            interrumpida(RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO));
            return Fin::Resumen;
        }

        paso = QStringLiteral("comprobar el error del servidor");
        if (portal::verificar_error_servidor(d)) {
            error(QStringLiteral("Error del servidor detectado después de paginar. Esperando antes de continuar..."));
            paso = QStringLiteral("localizar la tabla tras el error del servidor");
            if (!paginador.tras_error_del_servidor(ESPERA_ERROR_SERVIDOR).found()) {
                error(QStringLiteral(
                    "No se pudo encontrar la tabla después del error del servidor. Deteniendo descarga."));
                tabla_perdida();
                return Fin::Resumen;
            }
        }

        paso = QStringLiteral("esperar la página nueva");
        switch (paginador.esperar_pagina_nueva(loc)) {
        case portal::CambioPagina::SinCambio:
            paginacion_detenida(QStringLiteral("La tabla no pasó a la página %1 en %2 s (sigue en la página %3)")
                                    .arg(QString::number(siguiente), QString::number(portal::LIMITE_CAMBIO_PAGINA),
                                         QString::number(siguiente - 1)));
            return Fin::Resumen;
        case portal::CambioPagina::Repetida:
            // A page is never worked twice: a "next" that never shows as disabled brings the same page back.
            paginacion_detenida(QStringLiteral("La página %1 repite una página ya procesada").arg(siguiente));
            return Fin::Resumen;
        case portal::CambioPagina::Nueva:
            break;
        }
        if (!loc.found()) {
            tabla_perdida();
            return Fin::Resumen;
        }
        tipo_tabla_actual = loc.label;
        info(QStringLiteral("Paginación exitosa. Procesando página %1...").arg(paginador.pagina()));
        return Fin::Seguir;
    } catch (const std::exception& e) {
        error(QStringLiteral("Error durante la paginación: %1").arg(core::error_text(e)));
        error(QStringLiteral("Detalles: %1")
                  .arg(detalles(e, QStringLiteral("paginación tras la página %1, paso: %2")
                                       .arg(QString::number(paginador.pagina()), paso))));
        if (es_navegador_perdido(e))
            interrumpida(RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO));
        else
            fin = core::RunEnd::Error;
        return Fin::Resumen;
    }
}

void Corrida::bucle_de_paginas()
{
    try {
        for (;;) {
            std::vector<Element> filas;
            if (inicio_de_pagina(filas) == Fin::Resumen || trabajar_filas(filas) == Fin::Resumen
                || paginar() == Fin::Resumen)
                break;
        }
    } catch (const RunInterrupted& r) {
        interrumpida(r);
    } catch (const std::exception& e) {
        error(QStringLiteral("Error durante la descarga: %1").arg(core::error_text(e)));
        if (es_navegador_perdido(e))
            interrumpida(RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO));
        else
            fin = core::RunEnd::Error;
    }
    terminar_cuentas();
}

// Rows the count announced and the run never worked: failures, except after a user stop, where
// they are the documents left for later.
void Corrida::terminar_cuentas()
{
    if (detenida) {
        const int por_fila = archivos_por_fila(es_emitidos);
        if (total_esperado > 0 && por_fila > 0)
            sin_procesar = std::max(0, total_esperado / por_fila - tally.filas_trabajadas);
        return;
    }
    // Pages before the one the run began on were never worked.
    if (pagina_1_fallida && !tally.sin_trabajar_contadas)
        paginacion_detenida(QStringLiteral("La tabla no volvió a la página 1"));
    if (!tally.sin_trabajar_contadas)
        contar_filas_sin_trabajar(tally, total_esperado, es_emitidos);
}

void Corrida::resumen()
{
    const CierreDeDocumentos cierre =
        cerrar_documentos(q, tally.documentos, es_emitidos, {ruc_dest, year_consulta, month_consulta, tipo_tabla_actual});
    const int ok = tally.total_ok_xml + tally.total_ok_pdf;
    const int ya = tally.ya_xml + tally.ya_pdf;
    info(QStringLiteral("\n") + QString(50, QLatin1Char('=')));
    info(QStringLiteral("PROCESO FINALIZADO"));
    info(QString(50, QLatin1Char('=')));
    if (!es_emitidos)
        info(QStringLiteral("XML descargados exitosamente: %1").arg(tally.total_ok_xml));
    info(QStringLiteral("PDF descargados exitosamente: %1").arg(tally.total_ok_pdf));
    if (ya > 0)
        info(QStringLiteral("Ya descargados antes: %1").arg(ya));
    if (!es_emitidos && tally.total_fallidos_xml > 0)
        warning(QStringLiteral("XML fallidos: %1").arg(tally.total_fallidos_xml));
    if (tally.total_fallidos_pdf > 0)
        warning(QStringLiteral("PDF fallidos: %1").arg(tally.total_fallidos_pdf));
    info(QStringLiteral("Total procesado: %1 archivos").arg(ok));

    // A run is whole only when every announced file is filed, now or before, and none failed.
    const int xml = tally.total_ok_xml + tally.ya_xml;
    const int pdf = tally.total_ok_pdf + tally.ya_pdf;
    const int faltan = total_esperado > 0 ? std::max(0, total_esperado - ok - ya) : 0;
    const bool sin_fallos = tally.total_fallidos_pdf == 0 && (es_emitidos || tally.total_fallidos_xml == 0);
    const bool completo = sin_fallos && faltan == 0 && (es_emitidos || xml == pdf);
    if (detenida) {
        info(QStringLiteral("Detenido por el usuario: %1 documentos sin procesar.").arg(sin_procesar));
    } else {
        if (!es_emitidos) {
            if (completo)
                success(QStringLiteral("✓ Verificación: XML y PDF coinciden (%1 de cada uno)").arg(xml));
            else
                warning(QStringLiteral("⚠ Advertencia: XML (%1) y PDF (%2) no coinciden")
                            .arg(QString::number(xml), QString::number(pdf)));
        }
        if (faltan > 0)
            warning(QStringLiteral("Faltan %1 archivos de los %2 anunciados.")
                        .arg(QString::number(faltan), QString::number(total_esperado)));
    }
    core::StatsRecord stats;
    stats.xml = tally.total_ok_xml;
    stats.pdf = tally.total_ok_pdf;
    stats.fallidos_xml = tally.total_fallidos_xml;
    stats.fallidos_pdf = tally.total_fallidos_pdf;
    stats.es_emitidos = es_emitidos;
    stats.resumenes = cierre.resumenes;
    stats.carpeta = cierre.carpeta;
    stats.total_esperado = std::max(total_esperado, 0);
    stats.ya_descargados = ya;
    stats.sin_procesar = sin_procesar;
    stats.fin = fin;
    q.put(core::CompletionDialogRequest{stats});
}

} // namespace

void ejecutar_descarga(std::shared_ptr<Session> driver, core::LogQueue& log_queue, int total_esperado,
                       std::shared_ptr<core::Event> stop_event, std::shared_ptr<core::Event> pause_event)
{
    try {
        if (!driver) {
            log_queue.put_line(core::Level::Error,
                               QStringLiteral("El navegador se cerró inesperadamente: no hay sesión del navegador"));
        } else {
            Corrida corrida(*driver, log_queue, total_esperado, std::move(stop_event), std::move(pause_event));
            switch (corrida.preparar()) {
            case Preparacion::Lista:
                corrida.bucle_de_paginas();
                corrida.resumen();
                break;
            case Preparacion::NoEmpieza:
                corrida.no_empezada();
                corrida.resumen();
                break;
            case Preparacion::SinResumen:
                break;
            }
        }
    } catch (const std::exception& e) {
        log_queue.put_line(core::Level::Error, QStringLiteral("Error durante la descarga: %1").arg(core::error_text(e)));
    } catch (...) {
        log_queue.put_line(core::Level::Error, QStringLiteral("Error durante la descarga: error desconocido"));
    }
    log_queue.put(core::RunDone{});
}

namespace test_hooks {
void set_download_list_every(int files)
{
    g_lista_cada.store(files);
}
int download_list_clears()
{
    return g_listas_vaciadas.load();
}
} // namespace test_hooks

} // namespace velarix::download
