#pragma once

#include <QImage>
#include <QString>

#include <optional>

class QWidget;

namespace velarix::ui {

inline const QString SITIO_WEB_URL = QStringLiteral("https://tavrenco.example");

// Our build is "packaged" when the executable's folder holds resources/ (the build tree and an
// installed copy both do); otherwise the source tree's resources/ is used.
bool _is_running_from_executable();
QString _get_app_base_dir();
QString _get_resource_path(const QString& name);
// Treats `dir` as the executable's folder from now on (nothing: the real one again). Lets a test
// point the lookup at a folder of its own.
void set_executable_dir(const std::optional<QString>& dir);

// Lanczos resampling (a = 3), the filter widened by the scale factor when shrinking.
QImage lanczos_scale(const QImage& src, int w, int h);
// Decodes the PNG at `path` and brings it to 32 x 32; a null image when it cannot be decoded
// (`error` then holds the reason).
QImage load_icon_png(const QString& path, QString* error = nullptr);

// Diagnostic line on standard output, flushed at once.
void diag(const QString& line);

// Where the two icon files are looked up (they may be missing).
QString icon_png_path();
QString icon_ico_path();
// Sets w's icon from a decoded image, and the application's icon with it.
void apply_icon_image(QWidget* w, const QImage& img);
// Sets w's icon from the ICO file at `path`; false when the file yields no image.
bool apply_icon_file(QWidget* w, const QString& path);

// The program's icon on a secondary window, trying the PNG, then the ICO.
void setup_window_icon_for_toplevel(QWidget* w);

// Qt's own texts in Spanish (standard buttons, context menus, Qt's dialogs): qtbase_es.qm from
// translations/ beside the executable, else from Qt's own folder. False when neither has it.
bool install_qt_translation();

} // namespace velarix::ui
