#pragma once

#include "session/ArchiveView.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableWidget;

namespace velarix::app {

// "Estado del archivo": the archive's months by taxpayer, one tab per direction, read on a worker
// when it opens and after every run. Not modal; double-clicking a month opens its folder.
class ArchiveWindow : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveWindow(QWidget* master);

    // Reads the archive again on a worker; the grid is replaced when the read is done.
    void refrescar();
    // Shows a view already read (the worker's answer).
    void mostrar(const session::VistaDelArchivo& vista);

    QTabWidget* pestanas = nullptr;
    QTableWidget* recibidos = nullptr;
    QTableWidget* emitidos = nullptr;
    QTableWidget* otros = nullptr;
    QLineEdit* filtro = nullptr;
    QComboBox* anio = nullptr;
    QLabel* estado = nullptr;

signals:
    // A read ended (for the log: the folders that could not be read).
    void leido(const QStringList& sin_acceso);

private:
    void llenar(QTableWidget* t, const std::vector<session::FilaDelArchivo>& filas,
                const std::vector<std::pair<int, int>>& meses);
    void filtrar();
    void abrir(QTableWidget* t, int fila, int columna);
    std::optional<int> anio_elegido() const;

    int m_lecturas = 0; // reads asked; only the latest one's answer is shown
};

} // namespace velarix::app
