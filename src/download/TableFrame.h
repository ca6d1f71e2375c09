#pragma once

#include "webdriver/Session.h"

#include <QString>

namespace velarix::download {

// The document that holds the table a run works. The taxpayer, period and server-error readers
// leave the browser in the top document. A table found inside a frame ("_iframe[idx]") is therefore
// re-entered (top document, then frame idx) before its header, rows and links are worked, so it
// downloads like a table in the page; its element references stay valid once the frame is current
// again. The check after each file asks from inside the frame, so the frame is re-entered only
// when a reader has left it.
class MarcoDeTabla {
public:
    // `tipo_tabla` is the run's label of its latest location, read at each re-entry.
    MarcoDeTabla(webdriver::Session& driver, const QString& tipo_tabla)
        : driver(driver)
        , tipo_tabla(tipo_tabla)
    {
    }

    // The top document, then the frame the label names.
    static void entrar(webdriver::Session& driver, const QString& tipo_tabla);

    // A reader may have left the frame.
    void salio() { fuera = true; }
    // Back in the table's frame, when a reader may have left it.
    void volver();
    // Where the file step's server check says that it left the frame.
    bool* aviso_de_salida() { return &fuera; }

private:
    webdriver::Session& driver;
    const QString& tipo_tabla;
    bool fuera = true;
};

} // namespace velarix::download
