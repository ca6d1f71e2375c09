#include "download/RowReadAhead.h"

#include "core/Pacing.h"
#include "download/FilesPerRow.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velarix::download {

namespace {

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

} // namespace

LecturaFila LectorDeFilas::tomar(const webdriver::Element& fila)
{
    LecturaFila l = siguiente ? std::move(*siguiente) : leer(fila);
    siguiente.reset();
    return l;
}

void LectorDeFilas::leer_en_la_pausa(const webdriver::Element& fila, PasoFila& paso)
{
    paso.en_la_pausa = [this, &fila] { siguiente = leer(fila); };
    paso.adelanto = adelanto_fila;
}

void LectorDeFilas::enlace_pdf_en_la_pausa(const webdriver::Element& fila, double segundos, PasoFila& paso)
{
    std::exception_ptr fallo;
    bool buscado = false;
    const auto buscar_pdf = [&] {
        const auto inicio = std::chrono::steady_clock::now();
        try {
            marco.volver();
            paso.enlace = detail::enlace_de_fila(fila, FileKind::PDF);
            buscado = true;
        } catch (...) {
            fallo = std::current_exception();
        }
        adelanto_enlace = adelanto_para(std::chrono::steady_clock::now() - inicio);
    };
    core::Pacing::sleep_with(segundos, buscar_pdf, adelanto_enlace);
    if (fallo)
        std::rethrow_exception(fallo);
    paso.enlace_buscado = buscado;
}

LecturaFila LectorDeFilas::leer(const webdriver::Element& fila)
{
    const auto inicio = std::chrono::steady_clock::now();
    LecturaFila l;
    try {
        marco.volver();
        // The link of the row's first step: the XML of a received document, the PDF of an issued
        // one (a received row's PDF is looked up in the pause before its own step).
        const bool con_xml = DESCARGAR_XML && !columnas.es_emitidos;
        const auto opciones = [](bool usar, FileKind kind) {
            return usar ? QJsonArray::fromStringList(detail::opciones_de_enlace(kind)) : QJsonArray{};
        };
        // Only an issued PDF is named after the type-and-series text. A received row's is not read:
        // every element reference handed out stays in the page until it is reloaded, and the
        // portal's table pages without reloading.
        const int idx_tipo = columnas.es_emitidos ? columnas.idx_tipo_serie.value_or(-1) : -1;
        const QJsonObject o =
            driver.execute_script(script_fila(), QJsonArray{fila.to_json(), columnas.idx_clave.value_or(-1), idx_tipo,
                                                     opciones(con_xml, FileKind::XML), opciones(!con_xml, FileKind::PDF),
                                                     portal::vocab::CSS_CELL_WRAPPER})
                .toObject();
        if (o.value(QLatin1String("celdas")).toInt() <= 0) {
            l.sin_celdas = true;
            return l;
        }
        const auto texto = [&](QLatin1String clave) {
            const auto el = driver.as_element(o.value(clave));
            return el ? portal::detail::texto_de_celda(el->text()) : QString();
        };
        l.texto_clave = texto(QLatin1String("clave"));
        l.tipo_serie = texto(QLatin1String("tipo"));
        l.enlace_xml = driver.as_element(o.value(QLatin1String("xml")));
        l.enlace_pdf = driver.as_element(o.value(QLatin1String("pdf")));
        // Read in the pause before the row's first click, which then has one exchange less.
        if (const auto& primero = con_xml ? l.enlace_xml : l.enlace_pdf)
            driver.prepare_script_on(*primero);
    } catch (...) {
        l.fallo = std::current_exception();
    }
    adelanto_fila = adelanto_para(std::chrono::steady_clock::now() - inicio);
    return l;
}

} // namespace velarix::download
