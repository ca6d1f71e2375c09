/*
 * Finds the files that ship beside the executable and applies them: window icons, with a resampler
 * for PNGs of another size, and Qt's Spanish texts. Every lookup starts from executable_dir, so
 * set_executable_dir redirects them all and has to run before the first one that should see it.
 * Icons fall back from PNG to ICO, and the outcome goes to diag instead of an exception, so a
 * missing file costs the icon and not the window.
 */
#include "ui/Resources.h"

#include "core/SupportLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace velarix::ui {

namespace {

// A function-local static is built on first use, so it works whatever the initialisation order of
// other globals.
std::optional<QString>& exe_dir_override()
{
    static std::optional<QString> dir;
    return dir;
}

QString executable_dir()
{
    if (exe_dir_override())
        return *exe_dir_override();
    return QCoreApplication::applicationDirPath();
}

double sinc(double x)
{
    // The limit at zero is 1; computing it would divide zero by zero.
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

// A sinc damped by a wider sinc and cut to zero three units from the centre, which is why
// axis_taps uses a support of 3.
double lanczos3(double x)
{
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

// The source pixels that feed one output pixel: w[k] is the weight of pixel first + k.
struct Taps {
    int first = 0;
    std::vector<double> w;
};

// Normalised weights of every output position along one axis.
std::vector<Taps> axis_taps(int in, int out)
{
    const double scale = double(in) / out;
    // Shrinking widens the kernel so that every source pixel contributes; enlarging keeps it at
    // its natural width.
    const double fscale = std::max(scale, 1.0);
    const double support = 3.0 * fscale;
    std::vector<Taps> taps(out);
    for (int i = 0; i < out; ++i) {
        // Pixel centres lie at half positions. For 64 to 32, scale is 2 and support 6; output 0
        // has its centre at 1.0, so lo is -5 clamped to 0 and hi is 7, giving seven taps from
        // pixel 0.
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support + 0.5)));
        const int hi = std::min(in, int(std::floor(center + support + 0.5)));
        Taps& t = taps[i];
        t.first = lo;
        double sum = 0;
        for (int x = lo; x < hi; ++x) {
            const double k = lanczos3((x - center + 0.5) / fscale);
            t.w.push_back(k);
            sum += k;
        }
        // Near an edge part of the kernel is cut off, so the weights are brought back to a sum of
        // 1; otherwise borders would change in brightness.
        if (sum != 0)
            for (double& k : t.w)
                k /= sum;
    }
    return taps;
}

} // namespace

void set_executable_dir(const std::optional<QString>& dir)
{
    exe_dir_override() = dir;
}

// The presence of a resources folder beside the executable is the whole test, so the answer
// follows the override too.
bool _is_running_from_executable()
{
    return QFileInfo(QDir(executable_dir()).filePath(QStringLiteral("resources"))).isDir();
}

QString _get_app_base_dir()
{
#ifdef VELARIX_SOURCE_DIR
    // Test builds only: a shipped program must not carry the machine's source folder.
    if (!_is_running_from_executable())
        return QStringLiteral(VELARIX_SOURCE_DIR);
#endif
    return executable_dir();
}

QString _get_resource_path(const QString& name)
{
    // A build that unpacks nothing has one place beside the executable, so the unpack folder and
    // the executable's folder are the same lookup.
    return QDir(_get_app_base_dir()).filePath(QStringLiteral("resources/") + name);
}

QImage lanczos_scale(const QImage& src, int w, int h)
{
    if (src.isNull() || w <= 0 || h <= 0)
        return {};
    const QImage in = src.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = in.width(), sh = in.height();
    const auto tx = axis_taps(sw, w);
    const auto ty = axis_taps(sh, h);

    // Horizontal pass into floats, then vertical pass; premultiplied so colour does not bleed
    // out of transparent pixels.
    std::vector<double> mid(std::size_t(w) * sh * 4, 0.0);
    // The intermediate image has the new width but the old height, four doubles per pixel; keeping
    // it unrounded avoids rounding twice.
    for (int y = 0; y < sh; ++y) {
        const uchar* row = in.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            const Taps& t = tx[x];
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const uchar* p = row + (t.first + int(k)) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.w[k];
            }
            double* m = &mid[(std::size_t(y) * w + x) * 4];
            std::copy(acc, acc + 4, m);
        }
    }
    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < h; ++y) {
        uchar* row = out.scanLine(y);
        const Taps& t = ty[y];
        for (int x = 0; x < w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const double* m = &mid[(std::size_t(t.first + int(k)) * w + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += m[c] * t.w[k];
            }
            // Lanczos weights can be negative, so sums may leave 0 to 255. Alpha is settled first
            // because a premultiplied colour may not exceed it: alpha 100 with a colour sum of 104
            // stores 100.
            const double a = std::clamp(std::lround(acc[3]), 0L, 255L);
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = uchar(std::clamp(double(std::lround(acc[c])), 0.0, a));
            row[x * 4 + 3] = uchar(a);
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32);
}

// Returns either a null image or one of exactly 32 by 32. The error text is written only on a
// failed read, so the caller's string keeps its value otherwise.
QImage load_icon_png(const QString& path, QString* error)
{
    QImageReader reader(path);
    QImage img = reader.read();
    if (img.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    if (img.width() != 32 || img.height() != 32)
        img = lanczos_scale(img, 32, 32);
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Flushed at once so the line is visible even if the program ends abruptly or stdout is a buffered
// pipe.
void diag(const QString& line)
{
    core::SupportLog::instance().diagnostic(line);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString icon_png_path()
{
    return _get_resource_path(QStringLiteral("icon_32x32.png"));
}

QString icon_ico_path()
{
    return _get_resource_path(QStringLiteral("icon_32x32.ico"));
}

// Also becomes the application's default icon, so windows without their own pick it up;
// apply_icon_file changes just the one window.
void apply_icon_image(QWidget* w, const QImage& img)
{
    const QIcon icon(QPixmap::fromImage(img));
    w->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

bool apply_icon_file(QWidget* w, const QString& path)
{
    const QIcon icon(path);
    // A QIcon made from a file name may be non-null without a usable image, so the sizes are
    // checked as well.
    if (icon.isNull() || icon.availableSizes().isEmpty())
        return false;
    w->setWindowIcon(icon);
    return true;
}

// Tries the PNG, then the ICO, and stops at the first that applies. A PNG that exists but cannot
// be read is reported and still falls through to the ICO.
void setup_window_icon_for_toplevel(QWidget* w)
{
    if (!w)
        return;
    const QString png = icon_png_path();
    if (QFileInfo::exists(png)) {
        QString err;
        const QImage img = load_icon_png(png, &err);
        if (!img.isNull()) {
            apply_icon_image(w, img);
            w->setProperty("_icon_image", img);
            diag(QStringLiteral("Icono PNG aplicado en ventana secundaria: %1").arg(png));
            return;
        }
        diag(QStringLiteral("Error al aplicar el icono PNG en ventana secundaria: %1").arg(err));
    }
    const QString ico = icon_ico_path();
    if (QFileInfo::exists(ico)) {
        const QString abs = QFileInfo(ico).canonicalFilePath();
        if (apply_icon_file(w, abs)) {
            diag(QStringLiteral("Icono ICO aplicado en ventana secundaria: %1").arg(abs));
            return;
        }
        diag(QStringLiteral("Error al aplicar el icono ICO en ventana secundaria: %1").arg(abs));
    }
    diag(QStringLiteral("No se pudo configurar el icono en ventana secundaria: %1").arg(w->windowTitle()));
}

bool install_qt_translation()
{
    // Set only after success, so later calls return early without stacking a second translator,
    // while a failed attempt can be repeated.
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    // The folder beside the executable comes first, so the shipped translation wins over the one
    // in the Qt installation.
    const QStringList dirs{QDir(executable_dir()).filePath(QStringLiteral("translations")),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& d : dirs) {
        if (t->load(QStringLiteral("qtbase_es"), d) && QCoreApplication::installTranslator(t)) {
            installed = t;
            diag(QStringLiteral("Textos de Qt en español: ") + QDir::toNativeSeparators(t->filePath()));
            return true;
        }
    }
    // The application would own the translator until exit, so an unused one is deleted here to
    // keep repeated failures from piling up.
    delete t;
    diag(QStringLiteral("Advertencia: No se encontró qtbase_es.qm en: ") + QDir::toNativeSeparators(dirs.join(QStringLiteral(", "))));
    return false;
}

} // namespace velarix::ui
