#pragma once

#include "download/RowFile.h"
#include "download/TableFrame.h"
#include "webdriver/Session.h"

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace velarix::download {

// What a row's step reads before its files: its cells' texts and its links.
struct LecturaFila {
    std::exception_ptr fallo; // reported where the row is worked
    bool sin_celdas = false;
    QString texto_clave, tipo_serie;
    std::optional<webdriver::Element> enlace_xml, enlace_pdf;
};

// Where a row's texts are read, fixed once per run.
struct ColumnasDeFila {
    bool es_emitidos = false;
    std::optional<int> idx_clave, idx_tipo_serie;
};

// Reads the rows of a page, each one ahead in the pause after the previous row's last file, and a
// received row's PDF link in the pause after its XML. Each read is timed, so the next pause starts
// it a little before its end and the click after the pause comes no later than without it.
class LectorDeFilas {
public:
    LectorDeFilas(webdriver::Session& driver, MarcoDeTabla& marco)
        : driver(driver)
        , marco(marco)
    {
    }

    void usar_columnas(const ColumnasDeFila& c) { columnas = c; }

    // The row's read: the one made ahead of it, else made now.
    LecturaFila tomar(const webdriver::Element& fila);
    // A read made ahead is dropped (a pause, the end of a page: the page may change meanwhile).
    void olvidar() { siguiente.reset(); }
    // The pause after the row's last file reads `siguiente` ahead.
    void leer_en_la_pausa(const webdriver::Element& siguiente, PasoFila& paso);
    // Waits `segundos` and looks the row's PDF link up at the end of that pause, for the PDF step;
    // a look-up that failed is thrown once the pause is over.
    void enlace_pdf_en_la_pausa(const webdriver::Element& fila, double segundos, PasoFila& paso);

private:
    LecturaFila leer(const webdriver::Element& fila);

    webdriver::Session& driver;
    MarcoDeTabla& marco;
    ColumnasDeFila columnas;
    std::optional<LecturaFila> siguiente;
    // How long before the end of a pause its reads start: a little more than they took last time.
    std::chrono::microseconds adelanto_fila{30000}, adelanto_enlace{15000};
};

} // namespace velarix::download
