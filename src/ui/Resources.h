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

// The program's icon on a secondary window, trying the PNG, then the ICO.
void setup_window_icon_for_toplevel(QWidget* w);

} // namespace velarix::ui
