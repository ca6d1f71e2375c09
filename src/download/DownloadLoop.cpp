#include "download/DownloadLoop.h"

#include "core/ErrorText.h"
#include "core/UserFolders.h"
#include "download/DownloadListCleanup.h"
#include "download/EarlierFiles.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "download/Preflight.h"
#include "download/RowReadAhead.h"
#include "download/RunRecording.h"
#include "download/RunReport.h"
#include "download/TableFrame.h"
#include "portal/Paginator.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"

#include <QDate>
#include <QDebug>

#include <exception>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace velarix::download {

using webdriver::By;
using webdriver::Element;
using webdriver::Session;

namespace {

// The run's own pauses.
constexpr double ESPERA_PRIMERA_PAGINA = 2.0;
constexpr double ESPERA_SIGUIENTE_PAGINA = 2.5;
constexpr double ESPERA_ERROR_SERVIDOR = 5.0;
constexpr double ESPERA_ENTRE_XML_Y_PDF = 0.5;

QString detalles(const std::exception& e, const QString& donde)
{
    QString tipo = core::type_name(e);
    if (webdriver::from_browser(e))
        tipo += QStringLiteral(" [%1]").arg(webdriver::error_name(e));
    return QStringLiteral("\nTipo: %1\nMensaje: %2\nDónde: %3").arg(tipo, core::error_text(e), donde);
}

enum class Fin { Seguir, Resumen };
enum class Preparacion { Lista, SinResumen, NoEmpieza };

// The run's preparation, its page loop and row loop and its paging. Each row's files are the file
// step's (RowFile); the reads ahead, the skipping of files filed before, Chrome's download list,
// the table's frame and the tally with its summary each have a class of their own.
class Corrida {
public:
    Corrida(Session& d, core::LogQueue& q, int total_esperado, std::shared_ptr<core::Event> stop,
            std::shared_ptr<core::Event> pause)
        : d(d)
        , q(q)
        , total_esperado(total_esperado)
        , stop(std::move(stop))
        , pause(std::move(pause))
        , cuenta(q, total_esperado)
    {
    }

    // SinResumen when the run ended before it could start (its one error posted); NoEmpieza when
    // the checks before the first click failed (posted): the run ends with its summary.
    Preparacion preparar();
    void bucle_de_paginas();
    // The checks before the first click failed: every announced file is missing.
    void no_empezada() { cuenta.terminar(); }
    void resumen() { cuenta.resumen(pagina_actual()); }

private:
    void info(const QString& t) { q.put_line(core::Level::Info, t); }
    void warning(const QString& t) { q.put_line(core::Level::Warning, t); }
    void error(const QString& t) { q.put_line(core::Level::Error, t); }

    bool stop_pedido() const { return stop && stop->is_set(); }
    bool en_pausa() const { return pause && !pause->is_set(); }
    // The table is gone at a point where the run needs it: the browser is gone, or its page changed.
    void tabla_perdida();
    // Where this run's files go, as the page shows it now.
    ContextoDePagina pagina_actual() const
    {
        // A page without taxpayer: the one the documents named, once they did.
        const QString& nombrado = cuenta.tally.documentos.contribuyente;
        return {ruc_visible || nombrado.isEmpty() ? ruc_dest : nombrado, year_consulta, month_consulta,
                tipo_tabla_actual, periodo_visible, ruc_visible, destino};
    }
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
    // The steps of a page turn; `paso` names the step under way for the diagnostic output.
    bool hay_pagina_siguiente(int archivos, QString& paso);
    bool navegador_sigue(QString& paso);
    bool tabla_tras_error_del_servidor(QString& paso);
    Fin pagina_nueva(int siguiente, QString& paso);
    Fin fallo_al_paginar(const std::exception& e, const QString& paso);

    void trabajar_fila(const Element& fila, int r_idx, LecturaFila lectura, const Element* siguiente);
    ArchivoDeFila archivo(const Element& fila, FileKind kind, const QString& filebase, const QString& clave,
                          const QString& celda_clave)
    {
        return {d, q, fila, kind, filebase, clave, pagina_actual(), temp_dir, total_esperado, cuenta.tally, celda_clave};
    }

    Session& d;
    core::LogQueue& q;
    const int total_esperado;
    const std::shared_ptr<core::Event> stop, pause;
    QString temp_dir;
    // Where the run's documents go: the destination root is asked once, for the whole run.
    const Destino destino{core::DEST_BASE()};

    bool es_emitidos = false;
    QString tipo_tabla_actual;
    QString ruc_dest, year_consulta, month_consulta;
    bool periodo_visible = true;
    bool ruc_visible = true;
    portal::LocatedTable loc;
    portal::Paginator paginador{d};

    CuentaDeCorrida cuenta;
    MarcoDeTabla marco{d, tipo_tabla_actual};
    LectorDeFilas lector{d, marco};
    YaArchivados ya_archivados;
    VaciadoDeLista lista_de_descargas{d};
};

Preparacion Corrida::preparar()
{
    try {
        d.current_url();
    } catch (const std::exception& e) {
        error(QStringLiteral("El navegador se cerró inesperadamente: %1")
                  .arg(texto_de_fallo(e, QStringLiteral("al leer la página"))));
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
    cuenta.de_emitidos(es_emitidos);
    info(es_emitidos ? QStringLiteral("Tabla de documentos EMITIDOS detectada: solo se descargarán PDFs")
                     : QStringLiteral("Tabla de documentos RECIBIDOS detectada: se descargarán XMLs y PDFs"));

    if (!volver_a_la_primera())
        return Preparacion::SinResumen;
    tipo_tabla_actual = loc.label;
    leer_contexto();
    mapear_columnas();

    cuenta.tally = RunTally{};
    core::ProgressRecord primero;
    primero.total = total_esperado > 0 ? total_esperado : 0;
    q.put(primero);
    if (!comprobar_antes())
        return Preparacion::NoEmpieza;
    cuenta.registro.empezar(d, q, pagina_actual(), total_esperado);
    marco.salio();
    return Preparacion::Lista;
}

QString Corrida::carpeta_destino() const
{
    return destino
        .destino_de_archivo(ruc_dest, year_consulta, month_consulta, QStringLiteral("_"), QStringLiteral("xml"),
                            tipo_tabla_actual)
        .carpeta;
}

// Before the first click: a folder that cannot take the files or a disk without room is told
// once, and nothing is asked of the portal.
bool Corrida::comprobar_antes()
{
    QString problema;
    try {
        // The folder the browser's start gave Chrome; a session started otherwise (none in the
        // program) says none, and the program's own folder stands.
        temp_dir = d.download_folder().isEmpty() ? core::TEMP_DOWNLOADS_DIR() : d.download_folder();
        problema = comprobar_antes_de_descargar(temp_dir, carpeta_destino(), total_esperado);
    } catch (const std::exception& e) {
        problema = core::error_text(e);
    }
    if (problema.isEmpty())
        return true;
    error(problema);
    cuenta.no_se_inicia(problema.startsWith(QStringLiteral("No hay espacio")) ? core::RunEnd::NoSpace : core::RunEnd::Error,
                        problema);
    return false;
}

void Corrida::tabla_perdida()
{
    bool perdido = false;
    try {
        d.command(QStringLiteral("GET"), QStringLiteral("/url"), {}, LIMITE_COMPROBACION);
    } catch (const std::exception& e) {
        perdido = webdriver::browser_gone(e);
    }
    cuenta.interrumpida(perdido
                            ? RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO)
                            : RunInterrupted(core::RunEnd::PageChanged, core::Level::Warning, TEXTO_PAGINA_CAMBIO));
}

bool Corrida::volver_a_la_primera()
{
    // The count that precedes a run leaves the table on its last page. The paginator lives
    // beside the table, so it is looked up in the table's own document (a frame, when it is in one).
    try {
        MarcoDeTabla::entrar(d, loc.label);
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
            if (cambio != portal::CambioPagina::Nueva) {
                cuenta.no_volvio_a_la_primera();
                throw portal::Paginator::no_volvio_a_la_primera();
            }
            info(QStringLiteral("Navegación a página 1 completada"));
            break;
        }
        }
    } catch (const std::exception& e) {
        QString causa = texto_de_fallo(e);
        if (causa.endsWith(QLatin1Char('.')))
            causa.chop(1);
        warning(QStringLiteral("No se pudo verificar/navegar a página 1: %1. Continuando...").arg(causa));
    }
    return true;
}

// The taxpayer and the period, which name the folders every file of the run lands in.
void Corrida::leer_contexto()
{
    const auto ruc = portal::detectar_ruc_consulta(d);
    ruc_visible = ruc && !ruc->isEmpty();
    if (!ruc_visible) {
        // The documents name it; until then the files wait in a folder of their own.
        ruc_dest = SIN_CONTRIBUYENTE;
    } else {
        ruc_dest = *ruc;
        info(QStringLiteral("RUC detectado: %1").arg(ruc_dest));
    }

    const auto periodo = portal::detectar_periodo_consulta(d);
    marco.salio();
    periodo_visible = periodo.has_value();
    if (periodo) {
        std::tie(year_consulta, month_consulta) = *periodo;
        info(QStringLiteral("Año de consulta detectado: %1").arg(year_consulta));
        info(QStringLiteral("Mes de consulta detectado: %1").arg(month_consulta));
    } else {
        // Only where the checks before the run look; no document is filed by it.
        const QDate hoy = QDate::currentDate();
        year_consulta = QString::number(hoy.year());
        month_consulta = QStringLiteral("%1").arg(hoy.month(), 2, 10, QLatin1Char('0'));
        info(QStringLiteral("Periodo no visible en la página; cada documento se guarda en el mes de su clave de acceso."));
    }
}

// Column positions, once for the whole run.
void Corrida::mapear_columnas()
{
    marco.volver();
    if (!loc.table)
        throw std::runtime_error("la tabla no tiene elemento de tabla");
    const portal::HeaderMap header_map = portal::get_header_index_map(*loc.table);
    lector.usar_columnas(
        {es_emitidos, portal::find_idx(header_map, portal::vocab::CANDIDATOS_CLAVE, portal::vocab::IDX_CLAVE_DEFECTO),
         portal::find_idx(header_map, portal::vocab::CANDIDATOS_TIPO_SERIE, portal::vocab::IDX_TIPO_SERIE_DEFECTO)});
}

Fin Corrida::inicio_de_pagina(std::vector<Element>& filas)
{
    if (stop_pedido()) {
        cuenta.detenido();
        return Fin::Resumen;
    }
    if (en_pausa()) {
        info(QStringLiteral("Descarga pausada, esperando confirmación..."));
        pause->wait();
        if (stop_pedido()) {
            cuenta.detenido();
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
        error(QStringLiteral("Error al obtener filas de la tabla: %1").arg(texto_de_fallo(e)));
        tabla_perdida();
        return Fin::Resumen;
    }

    info(QStringLiteral("Página %1: %2 filas | XML: %3 | PDF: %4")
             .arg(QString::number(paginador.pagina()), QString::number(filas.size()),
                  QString::number(cuenta.tally.total_ok_xml), QString::number(cuenta.tally.total_ok_pdf)));

    const bool error_servidor = portal::verificar_error_servidor(d);
    marco.salio();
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
            cuenta.termina_en(core::RunEnd::Error);
            return Fin::Resumen;
        }
    }
    return Fin::Seguir;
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
        cuenta.contar_pendientes_de_fila();
        return;
    }

    QString clave = normalize_filename(l.texto_clave.left(LARGO_CLAVE));
    const QString nombre_pdf_emitido =
        (es_emitidos && !l.tipo_serie.isEmpty()) ? normalize_filename(l.tipo_serie) : clave;
    QString base_pdf = es_emitidos ? nombre_pdf_emitido : clave;

    const ContextoDePagina pagina = pagina_actual();
    RunTally& tally = cuenta.tally;
    const bool xml_ya = con_xml && ya_archivados.antes(pagina, clave, QStringLiteral("xml"), clave, tally.documentos);
    const bool pdf_ya = DESCARGAR_PDF && ya_archivados.antes(pagina, base_pdf, QStringLiteral("pdf"), clave, tally.documentos);
    tally.ya_xml += xml_ya ? 1 : 0;
    tally.ya_pdf += pdf_ya ? 1 : 0;
    anotar_ya(tally, pagina, clave, base_pdf, xml_ya, pdf_ya);
    if (xml_ya || pdf_ya)
        q.put(detail::registro_progreso(tally, total_esperado));

    // The pause after the row's last file reads the next row.
    PasoFila ultimo;
    ultimo.salio_del_marco = marco.aviso_de_salida();
    if (siguiente)
        lector.leer_en_la_pausa(*siguiente, ultimo);

    if (con_xml && !xml_ya) {
        PasoFila paso;
        paso.enlace_buscado = true;
        paso.enlace = l.enlace_xml;
        paso.salio_del_marco = marco.aviso_de_salida();
        tally.documentos.clave_de_fila.clear();
        descargar_archivo_fila(archivo(fila, FileKind::XML, clave, clave, l.texto_clave), paso);
        // A key cell that held no valid key: the row's files go by the XML's own key.
        if (const QString propia = tally.documentos.clave_de_fila; !propia.isEmpty()) {
            warning(QStringLiteral("Fila %1: la celda de clave de acceso no es una clave válida («%2»); "
                                   "se usa la clave del XML: %3.")
                        .arg(QString::number(r_idx), l.texto_clave, propia));
            clave = base_pdf = propia;
        }
        // The PDF step's look-up is made at the end of the pause that precedes it.
        if (DESCARGAR_XML && DESCARGAR_PDF && !pdf_ya)
            lector.enlace_pdf_en_la_pausa(fila, ESPERA_ENTRE_XML_Y_PDF, ultimo);
    } else if (!con_xml) {
        ultimo.enlace_buscado = true;
        ultimo.enlace = l.enlace_pdf;
    }
    // (a received row whose XML was filed before looks its PDF link up in its own step)
    if (DESCARGAR_PDF && !pdf_ya) {
        marco.volver();
        descargar_archivo_fila(archivo(fila, FileKind::PDF, base_pdf, clave, l.texto_clave), ultimo);
    }
}

Fin Corrida::trabajar_filas(const std::vector<Element>& filas)
{
    lector.olvidar();
    for (std::size_t i = 0; i < filas.size(); ++i) {
        const Element& fila = filas[i];
        const int r_idx = int(i) + 1;
        if (stop_pedido()) {
            cuenta.detenido();
            return Fin::Resumen;
        }
        if (en_pausa()) {
            pause->wait();
            lector.olvidar(); // read before the pause: the page may have changed since
            if (stop_pedido()) {
                cuenta.detenido();
                return Fin::Resumen;
            }
        }
        cuenta.empieza_fila(DESCARGAR_XML && !es_emitidos);
        try {
            try {
                LecturaFila l = lector.tomar(fila);
                trabajar_fila(fila, r_idx, std::move(l), i + 1 < filas.size() ? &filas[i + 1] : nullptr);
            } catch (const RunInterrupted&) {
                throw;
            } catch (const std::exception& e) {
                // A browser that is gone or a page that changed fails every later row too.
                interrumpir_tras_fallo(e, d, fila);
                if (webdriver::from_browser(e))
                    error(texto_de_fallo(e, QStringLiteral("al trabajar la fila %1").arg(r_idx)));
                else
                    error(QStringLiteral("Error procesando fila %1: %2").arg(QString::number(r_idx), core::error_text(e)));
                cuenta.contar_pendientes_de_fila();
            }
        } catch (const RunInterrupted& r) {
            cuenta.contar_pendientes_de_fila();
            lector.olvidar();
            cuenta.interrumpida(r);
            return Fin::Resumen;
        }
        cuenta.fila_terminada();
    }
    lector.olvidar();
    return Fin::Seguir;
}

Fin Corrida::paginar()
{
    QString paso;
    try {
        const int archivos = cuenta.tally.total_ok_xml + cuenta.tally.total_ok_pdf;
        if (!hay_pagina_siguiente(archivos, paso))
            return Fin::Resumen;

        const int siguiente = paginador.pagina() + 1;
        paso = QStringLiteral("leer la página mostrada y pulsar el botón de siguiente página");
        info(QStringLiteral("Paginando a página %1...").arg(siguiente));
        // Nothing downloads during a page turn: Chrome's list is emptied then, inside its pause.
        paginador.pulsar_siguiente(loc, ESPERA_SIGUIENTE_PAGINA, lista_de_descargas.en_el_cambio_de_pagina(archivos));
        ++cuenta.tally.paginas_hechas;

        if (!navegador_sigue(paso) || !tabla_tras_error_del_servidor(paso))
            return Fin::Resumen;
        return pagina_nueva(siguiente, paso);
    } catch (const std::exception& e) {
        return fallo_al_paginar(e, paso);
    }
}

// Whether the paginator offers a next page; the reason is told when it does not.
bool Corrida::hay_pagina_siguiente(int archivos, QString& paso)
{
    // The paginator is looked up beside the table (inside its frame, when it is in one).
    paso = QStringLiteral("volver al documento de la tabla");
    MarcoDeTabla::entrar(d, tipo_tabla_actual);
    info(QStringLiteral("Verificando paginación (Total descargado: %1)...").arg(archivos));

    paso = QStringLiteral("buscar los botones del paginador");
    switch (paginador.que_sigue()) {
    case portal::Paginator::Siguiente::Ultima:
        info(QStringLiteral("No hay más páginas (botón siguiente deshabilitado)."));
        return false;
    case portal::Paginator::Siguiente::SinBoton:
        info(QStringLiteral("No se encontró botón de siguiente página."));
        // A table without paginator ends here; a page without the table is no end.
        d.switch_to_default_content();
        if (!portal::find_table_anywhere(d).found())
            tabla_perdida();
        return false;
    case portal::Paginator::Siguiente::Hay:
        break;
    }
    return true;
}

bool Corrida::navegador_sigue(QString& paso)
{
    paso = QStringLiteral("comprobar el navegador");
    try {
        d.current_url();
        return true;
    } catch (const std::exception&) {
        error(QStringLiteral("El navegador se cerró durante la paginación"));
        cuenta.interrumpida(RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO));
        return false;
    }
}

// False when the portal's error page left no table behind (the run ends, told).
bool Corrida::tabla_tras_error_del_servidor(QString& paso)
{
    paso = QStringLiteral("comprobar el error del servidor");
    if (!portal::verificar_error_servidor(d))
        return true;
    error(QStringLiteral("Error del servidor detectado después de paginar. Esperando antes de continuar..."));
    paso = QStringLiteral("localizar la tabla tras el error del servidor");
    if (paginador.tras_error_del_servidor(ESPERA_ERROR_SERVIDOR).found())
        return true;
    error(QStringLiteral("No se pudo encontrar la tabla después del error del servidor. Deteniendo descarga."));
    tabla_perdida();
    return false;
}

Fin Corrida::pagina_nueva(int siguiente, QString& paso)
{
    paso = QStringLiteral("esperar la página nueva");
    switch (paginador.esperar_pagina_nueva(loc)) {
    case portal::CambioPagina::SinCambio:
        cuenta.paginacion_detenida(QStringLiteral("La tabla no pasó a la página %1 en %2 s (sigue en la página %3)")
                                       .arg(QString::number(siguiente), QString::number(portal::LIMITE_CAMBIO_PAGINA),
                                            QString::number(siguiente - 1)));
        return Fin::Resumen;
    case portal::CambioPagina::Repetida:
        // A page is never worked twice: a "next" that never shows as disabled brings the same page back.
        cuenta.paginacion_detenida(QStringLiteral("La página %1 repite una página ya procesada").arg(siguiente));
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
}

Fin Corrida::fallo_al_paginar(const std::exception& e, const QString& paso)
{
    // A frozen browser has its own line; nothing more to say about the step.
    const auto r = interrupcion_del_navegador(e);
    if (!r || r->fin != core::RunEnd::BrowserFrozen) {
        const QString donde =
            QStringLiteral("paginación tras la página %1, paso: %2").arg(QString::number(paginador.pagina()), paso);
        // The failure's type and where it arose are for the diagnostic output; the user reads what failed.
        qWarning().noquote() << QStringLiteral("Velarix: detalles:") << detalles(e, donde);
        if (webdriver::from_browser(e))
            error(texto_de_fallo(e, QStringLiteral("al pasar de página")));
        else
            error(QStringLiteral("Error durante la paginación: %1").arg(core::error_text(e)));
    }
    if (r)
        cuenta.interrumpida(*r);
    else
        cuenta.termina_en(core::RunEnd::Error);
    return Fin::Resumen;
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
        cuenta.interrumpida(r);
    } catch (const std::exception& e) {
        const auto r = interrupcion_del_navegador(e);
        if (!r || r->fin != core::RunEnd::BrowserFrozen)
            error(webdriver::from_browser(e)
                      ? texto_de_fallo(e, QStringLiteral("durante la descarga"))
                      : QStringLiteral("Error durante la descarga: %1").arg(core::error_text(e)));
        if (r)
            cuenta.interrumpida(*r);
        else
            cuenta.termina_en(core::RunEnd::Error);
    }
    cuenta.terminar();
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

} // namespace velarix::download
