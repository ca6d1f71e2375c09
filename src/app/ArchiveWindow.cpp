/*
 * Shows an archive in three tables with a text filter and a year choice. The constructor, a year
 * choice and refrescar() each start a read on a worker; its answer reaches mostrar(), which
 * refills the tables, rebuilds the year list, filters again and emits leido. The counter
 * m_lecturas lets a newer read supersede an older one. Folder paths travel inside the table items,
 * where abrir() finds them on a double click.
 */
#include "app/ArchiveWindow.h"

#include "core/UserFolders.h"
#include "core/Worker.h"
#include "ui/Resources.h"
#include "ui/ThemedMessageBox.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace velarix::app {

namespace {

// Texts from files are shown as they are, never as markup.
QString texto_plano(const QString& t)
{
    // The paragraph tag makes Qt treat every tooltip as rich text, so the text is escaped first:
    // "<b>" is shown as typed. The pre style keeps line breaks and runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(t.toHtmlEscaped());
}

// Item data role for a cell's folder path, kept apart from the text shown.
constexpr int ROL_CARPETA = Qt::UserRole + 1;

QTableWidget* tabla_nueva(QWidget* parent)
{
    auto* t = new QTableWidget(parent);
    // Without this a double click would open a cell editor; here it is the gesture that opens a
    // folder.
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setDefaultSectionSize(84);
    return t;
}

} // namespace

ArchiveWindow::ArchiveWindow(QWidget* master)
    : QWidget(master, Qt::Window)
{
    // Closing the window deletes it and its child widgets, so a pointer kept elsewhere must not be
    // used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Estado del archivo"));
    // Placed and marked as the program's other windows are.
    ui::centre_on_screen(this, 1100, 520);
    ui::setup_window_icon_for_toplevel(this);
    auto* layout = new QVBoxLayout(this);
    auto* barra = new QHBoxLayout;
    barra->addWidget(new QLabel(QStringLiteral("Buscar:"), this));
    filtro = new QLineEdit(this);
    filtro->setPlaceholderText(QStringLiteral("Nombre o RUC"));
    barra->addWidget(filtro, 1);
    barra->addWidget(new QLabel(QStringLiteral("Año:"), this));
    anio = new QComboBox(this);
    // The item data is the year to read; 0 means no year and becomes nullopt in anio_elegido().
    anio->addItem(QStringLiteral("Últimos 13 meses"), 0);
    barra->addWidget(anio);
    layout->addLayout(barra);

    pestanas = new QTabWidget(this);
    recibidos = tabla_nueva(pestanas);
    emitidos = tabla_nueva(pestanas);
    otros = tabla_nueva(pestanas);
    pestanas->addTab(recibidos, QStringLiteral("Recibidos"));
    pestanas->addTab(emitidos, QStringLiteral("Emitidos"));
    pestanas->addTab(otros, QStringLiteral("Otras carpetas"));
    layout->addWidget(pestanas, 1);
    estado = new QLabel(QStringLiteral("Leyendo el archivo..."), this);
    layout->addWidget(estado);

    connect(filtro, &QLineEdit::textChanged, this, [this] { filtrar(); });
    // activated fires only on the user's choice. With currentIndexChanged, the list rebuilt in
    // mostrar() would start another read.
    connect(anio, &QComboBox::activated, this, [this] { refrescar(); });
    for (QTableWidget* t : {recibidos, emitidos, otros})
        connect(t, &QTableWidget::cellDoubleClicked, this, [this, t](int r, int c) { abrir(t, r, c); });
    refrescar();
}

std::optional<int> ArchiveWindow::anio_elegido() const
{
    const int y = anio->currentData().toInt();
    return y > 0 ? std::optional(y) : std::nullopt;
}

void ArchiveWindow::refrescar()
{
    // If the opening read is 1 and a year choice starts read 2, answer 1 finds m_lecturas at 2 and
    // is dropped, whichever ends first.
    const int esta = ++m_lecturas;
    estado->setText(QStringLiteral("Leyendo el archivo..."));
    // The year is taken in the capture, on the calling thread, because the worker must not touch
    // widgets.
    core::run_then(this, [y = anio_elegido()] { return session::leer_vista_del_archivo(y); },
                   [this, esta](std::optional<session::VistaDelArchivo> v) {
                       if (esta != m_lecturas)
                           return; // a later read is under way
                       // A failed read leaves the tables as they were, and leido is not emitted.
                       if (!v) {
                           estado->setText(QStringLiteral("No se pudo leer el archivo."));
                           return;
                       }
                       mostrar(*v);
                   });
}

void ArchiveWindow::mostrar(const session::VistaDelArchivo& v)
{
    llenar(recibidos, v.recibidos, v.meses);
    llenar(emitidos, v.emitidos, v.meses);

    otros->clear();
    otros->setColumnCount(2);
    otros->setHorizontalHeaderLabels({QStringLiteral("Carpeta"), QStringLiteral("Archivos")});
    otros->setRowCount(int(v.otros.size()));
    for (int i = 0; i < int(v.otros.size()); ++i) {
        auto* nombre = new QTableWidgetItem(QDir::toNativeSeparators(v.otros[std::size_t(i)].path));
        // The path is stored as it was read; only the visible text has native separators.
        nombre->setData(ROL_CARPETA, v.otros[std::size_t(i)].path);
        otros->setItem(i, 0, nombre);
        otros->setItem(i, 1, new QTableWidgetItem(QString::number(v.otros[std::size_t(i)].files)));
    }
    otros->resizeColumnToContents(0);

    // Taken before clear() loses it and restored by value, since positions may shift. A year no
    // longer listed gives -1 from findData, which max turns into 0, the first entry.
    const int elegido = anio->currentData().toInt();
    anio->clear();
    anio->addItem(QStringLiteral("Últimos 13 meses"), 0);
    for (int y : v.anios)
        anio->addItem(QString::number(y), y);
    anio->setCurrentIndex(std::max(0, anio->findData(elegido)));

    estado->setText(v.sin_acceso.isEmpty()
                        ? QStringLiteral("%1 contribuyentes").arg(v.recibidos.size())
                        : QStringLiteral("%1 contribuyentes · %2 carpetas sin acceso")
                              .arg(v.recibidos.size())
                              .arg(v.sin_acceso.size()));
    // Hidden rows belong to positions, not to taxpayers, so the filter must run again after a
    // refill.
    filtrar();
    emit leido(v.sin_acceso);
}

void ArchiveWindow::llenar(QTableWidget* t, const std::vector<session::FilaDelArchivo>& filas,
                           const std::vector<std::pair<int, int>>& meses)
{
    t->clear();
    // Two fixed columns and one per month: 13 months give 15 columns, and cell c goes to column 2
    // + c. The cells of a row must therefore follow the order of meses.
    t->setColumnCount(2 + int(meses.size()));
    QStringList cabecera{QStringLiteral("Contribuyente"), QStringLiteral("RUC")};
    for (const auto& [y, m] : meses)
        cabecera << session::titulo_de_mes(y, m);
    t->setHorizontalHeaderLabels(cabecera);
    t->setRowCount(int(filas.size()));
    for (int r = 0; r < int(filas.size()); ++r) {
        const session::FilaDelArchivo& f = filas[std::size_t(r)];
        t->setItem(r, 0, new QTableWidgetItem(f.nombre));
        t->setItem(r, 1, new QTableWidgetItem(f.ruc));
        for (int c = 0; c < int(f.celdas.size()); ++c) {
            const session::CeldaDelArchivo& celda = f.celdas[std::size_t(c)];
            auto* item = new QTableWidgetItem(celda.texto);
            item->setTextAlignment(Qt::AlignCenter);
            if (const QString fondo = session::color_de_celda(celda.clase); !fondo.isEmpty())
                item->setBackground(QColor(fondo));
            if (!celda.detalle.isEmpty())
                item->setToolTip(texto_plano(celda.detalle));
            item->setData(ROL_CARPETA, celda.carpeta);
            t->setItem(r, 2 + c, item);
        }
    }
    t->resizeColumnToContents(0);
    t->resizeColumnToContents(1);
}

void ArchiveWindow::filtrar()
{
    const QString texto = filtro->text().trimmed();
    // Only these two tables have the name and RUC columns, which llenar() fills for every row, so
    // item() is not null here.
    for (QTableWidget* t : {recibidos, emitidos})
        for (int r = 0; r < t->rowCount(); ++r) {
            const bool coincide = texto.isEmpty() || t->item(r, 0)->text().contains(texto, Qt::CaseInsensitive)
                || t->item(r, 1)->text().contains(texto);
            t->setRowHidden(r, !coincide);
        }
}

void ArchiveWindow::abrir(QTableWidget* t, int fila, int columna)
{
    const QTableWidgetItem* item = t->item(fila, columna);
    QString carpeta = item ? item->data(ROL_CARPETA).toString() : QString();
    // The folder is kept in column 0 only, so a double click on the file count looks there too. A
    // relative path is resolved against DEST_BASE().
    if (t == otros && item)
        carpeta = QDir(core::DEST_BASE()).filePath(t->item(fila, 0)->data(ROL_CARPETA).toString());
    // Name and RUC cells carry no path and do nothing; a folder removed since the read is not
    // opened.
    if (!carpeta.isEmpty() && QFileInfo(carpeta).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(carpeta));
}

} // namespace velarix::app
