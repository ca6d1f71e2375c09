#include "app/VelarixGUI.h"
#include "ui/Resources.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using namespace velarix;

namespace {

// The Lanczos kernel with three lobes: 1 at the centre, 0 at the other whole numbers up to
// rounding, and exactly 0 from a distance of 3 onwards. The sinc needs its own case at 0, where
// the formula would divide 0 by 0.
double lanczos(double x)
{
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// Straight two-dimensional Lanczos-3 (filter widened by the shrink factor), no separable passes.
QColor reference_pixel(const QImage& src, int ox, int oy, int w, int h)
{
    const double sx = double(src.width()) / w, sy = double(src.height()) / h;
    // Pixel centres lie at half coordinates. Shrinking 48 to 32 gives a factor of 1.5, so target
    // pixel 0 is centred at 0.75 in the source and target pixel 1 at 2.25.
    const double cx = (ox + 0.5) * sx, cy = (oy + 0.5) * sy;
    double acc[3] = {0, 0, 0}, wsum = 0;
    for (int y = 0; y < src.height(); ++y) {
        // Dividing by the factor widens the filter when shrinking: at 1.5 it reaches 4.5 source
        // pixels to either side. The lower limit of 1 keeps it from narrowing when an image is
        // enlarged.
        const double ky = lanczos((y + 0.5 - cy) / std::max(sy, 1.0));
        if (ky == 0)
            continue;
        for (int x = 0; x < src.width(); ++x) {
            const double k = ky * lanczos((x + 0.5 - cx) / std::max(sx, 1.0));
            if (k == 0)
                continue;
            const QColor c = src.pixelColor(x, y);
            acc[0] += k * c.red();
            acc[1] += k * c.green();
            acc[2] += k * c.blue();
            wsum += k;
        }
    }
    // Dividing by the sum of the weights keeps the brightness right at the borders, where part of
    // the filter falls outside the image. The kernel has negative lobes, so a sharp edge can
    // overshoot 0 or 255 and has to be clamped.
    auto ch = [&](double v) { return int(std::clamp(std::lround(v / wsum), 0L, 255L)); };
    return QColor(ch(acc[0]), ch(acc[1]), ch(acc[2]));
}

// Sharp edges and fine detail, where Lanczos and bilinear scaling part ways.
QImage pattern48()
{
    QImage img(48, 48, QImage::Format_ARGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Cells of 3 pixels become 2 pixels wide at 32. The green ramp ends at 47 * 5 = 235,
            // so it never wraps, and blue jumps once, after x = 24.
            const bool check = ((x / 3) + (y / 3)) % 2;
            img.setPixelColor(x, y, QColor(check ? 230 : 20, (x * 5) % 256, x > 24 ? 200 : 40));
        }
    return img;
}

// The largest difference in a single colour channel over the 32x32 result, so one bad pixel cannot
// be averaged away.
int max_difference(const QImage& got, const QImage& src)
{
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QColor a = got.pixelColor(x, y), b = reference_pixel(src, x, y, 32, 32);
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())});
        }
    return worst;
}

// The executable folder is a setting shared by the whole process. The destructor clears it, so the
// next test does not look in a folder that has been deleted.
struct ResourceFolder {
    QTemporaryDir dir;
    ResourceFolder()
    {
        QDir(dir.path()).mkdir("resources");
        ui::set_executable_dir(dir.path());
    }
    ~ResourceFolder() { ui::set_executable_dir(std::nullopt); }
    QString file(const QString& n) const { return dir.path() + "/resources/" + n; }
};

} // namespace

class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void lookup_prefers_folder_beside_executable()
    {
        ResourceFolder rf;
        QVERIFY(ui::_is_running_from_executable());
        QCOMPARE(ui::_get_resource_path("icon_32x32.png"), rf.file("icon_32x32.png"));
        // rmdir removes only empty folders, which works here because the test never creates the
        // icon it asks for.
        QDir(rf.dir.path()).rmdir("resources");
        // No resources/ beside the executable: the source tree's folder, untested.
        QVERIFY(!ui::_is_running_from_executable());
        QVERIFY(ui::_get_resource_path("x.png").endsWith("/resources/x.png"));
        QVERIFY(!ui::_get_resource_path("x.png").startsWith(rf.dir.path()));
    }

    void png_48_is_lanczos_scaled_to_32()
    {
        ResourceFolder rf;
        const QImage src = pattern48();
        // PNG is lossless, so the program reads exactly the pixels the reference is computed from.
        QVERIFY(src.save(rf.file("icon_32x32.png")));
        QMainWindow root;
        app::VelarixGUI gui(&root);
        QVERIFY(gui.icon_image().has_value());
        QCOMPARE(gui.icon_image()->size(), QSize(32, 32));
        QVERIFY(!gui.icon_path_str());
        // A difference of 1 leaves room for rounding in the program's scaler.
        QVERIFY2(max_difference(*gui.icon_image(), src) <= 1, "icon differs from the Lanczos reference");
        // The fixture tells the filters apart: Qt's smooth (bilinear) result is far from it.
        const QImage bilinear = src.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(max_difference(bilinear, src) > 8);

        // The window icon may be set only once the event loop runs, hence the wait.
        QTRY_VERIFY(!root.windowIcon().isNull());
        // QImage compares formats as well as pixels, so both sides are brought to the same one.
        QCOMPARE(root.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
                 gui.icon_image()->convertToFormat(QImage::Format_ARGB32));

        QWidget secondary;
        secondary.setWindowTitle("otra");
        ui::setup_window_icon_for_toplevel(&secondary);
        const QImage own = secondary.property("_icon_image").value<QImage>();
        QCOMPARE(own, *gui.icon_image());
    }

    // With only an ICO present, the program keeps a path and no decoded image, and a secondary
    // window gets an icon without the image property.
    void ico_fallback()
    {
        ResourceFolder rf;
        QVERIFY(QFile::copy(QFINDTESTDATA("../../resources/icon_32x32.ico"), rf.file("icon_32x32.ico")));
        QMainWindow root;
        app::VelarixGUI gui(&root);
        QVERIFY(!gui.icon_image());
        // The temporary folder may be reached through a symbolic link, so the expected path is
        // resolved first.
        QCOMPARE(gui.icon_path_str(), std::optional<QString>(QFileInfo(rf.file("icon_32x32.ico")).canonicalFilePath()));
        QTRY_VERIFY(!root.windowIcon().isNull());
        QWidget secondary;
        ui::setup_window_icon_for_toplevel(&secondary);
        QVERIFY(!secondary.windowIcon().availableSizes().isEmpty());
        QVERIFY(!secondary.property("_icon_image").isValid());
    }

    void undecodable_png_falls_back_to_ico()
    {
        ResourceFolder rf;
        QFile bad(rf.file("icon_32x32.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a png");
        bad.close();
        QVERIFY(QFile::copy(QFINDTESTDATA("../../resources/icon_32x32.ico"), rf.file("icon_32x32.ico")));
        QMainWindow root;
        app::VelarixGUI gui(&root);
        QVERIFY(!gui.icon_image());
        QVERIFY(!gui.icon_path_str()); // the failure leaves both unset; the window icon step tries again
        QTRY_VERIFY(!root.windowIcon().availableSizes().isEmpty());
    }

    void both_missing_program_runs_with_one_line()
    {
        // The real executable, copied into a folder whose resources/ is empty; its per-user lock in
        // a temporary folder of its own, so that no other Velarix on the machine holds it.
        velarix::test::TestEnv env;
        QTemporaryDir dir;
        const QString exe = dir.path() + "/velarix";
        QVERIFY(QFile::copy(VELARIX_EXE, exe));
        QVERIFY(QDir(dir.path()).mkdir("resources"));
        QProcess q;
        q.start(exe, {});
        QVERIFY(q.waitForStarted());
        // Past the window icon step, which comes after the interrupt handler: a busy machine may take seconds.
        QByteArray printed;
        QTRY_VERIFY_WITH_TIMEOUT((printed += q.readAllStandardOutput()).contains("No se pudo configurar el icono de la ventana"),
                                 30000);
        QCOMPARE(q.state(), QProcess::Running);
        ::kill(q.processId(), SIGINT);
        QVERIFY(q.waitForFinished(10000));
        QCOMPARE(q.exitStatus(), QProcess::NormalExit);
        QCOMPARE(q.exitCode(), 0);
        printed += q.readAllStandardOutput();
        const QStringList out = QString::fromUtf8(printed).split('\n', Qt::SkipEmptyParts);
        const QString missing = QString::fromUtf8("Advertencia: No se encontró el archivo icon_32x32.png o .ico en: %1/resources")
                                    .arg(dir.path());
        QCOMPARE(out.count(missing), 1);
        QVERIFY(out.contains("No se pudo configurar el icono de la ventana"));
        QVERIFY(out.contains(QString::fromUtf8("Aplicación interrumpida por el usuario")));
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
