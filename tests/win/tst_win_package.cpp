// The Windows zip that scripts/build-windows.sh packs, unpacked and started under Wine on the test's
// own display with a window manager: the window as a user sees it, the About window, a login
// without Chrome, and closing. Wine draws every widget inside one X window, so the buttons are
// found by their colour in a screenshot and the log is read from the file the program mirrors
// it to when VELARIX_TEST_LOG_FILE is set.
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVersionNumber>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

// The window's inside on the screen, as the X server has it (xdotool counts a reparenting window
// manager's title bar twice).
QRect window_rect(const QString& wid)
{
    const QString g = velarix::test::run_tool("xwininfo", {"-id", wid});
    auto number = [&](const char* label) {
        const auto m = QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(g);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

// Asked again until the time is up: a search ends early, with nothing, when a window it is looking
// at goes away meanwhile, as Wine's start-up windows do on a loaded machine.
QString find_window(const QString& title, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const QString found =
            velarix::test::run_tool("xdotool", {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"}, 10000)
                .section('\n', 0, 0);
        if (!found.isEmpty() || t.elapsed() > timeout_ms)
            return found;
        QTest::qWait(250);
    }
}

bool near_colour(QRgb px, QColor want)
{
    return qAbs(qRed(px) - want.red()) <= 12 && qAbs(qGreen(px) - want.green()) <= 12
        && qAbs(qBlue(px) - want.blue()) <= 12;
}

// The horizontal spans of the window where a row holds the buttons' blue: one per button.
QList<QPair<int, int>> button_spans(const QImage& img, QColor blue, int* row_out)
{
    QList<QPair<int, int>> best;
    for (int y = 0; y < img.height(); ++y) {
        QList<QPair<int, int>> spans;
        int start = -1;
        for (int x = 0; x <= img.width(); ++x) {
            const bool hit = x < img.width() && near_colour(img.pixel(x, y), blue);
            if (hit && start < 0)
                start = x;
            if (!hit && start >= 0) {
                if (x - start >= 30)
                    spans.append({start, x});
                start = -1;
            }
        }
        if (spans.size() > best.size()) {
            best = spans;
            *row_out = y;
        }
    }
    return best;
}

QString read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Item `index` of the "Ayuda" menu: the menu bar opened by a click on its first menu, the item chosen
// with the keyboard.
void open_menu_item(const QString& wid, const QRect& r, int index)
{
    velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid});
    QTest::qWait(300);
    velarix::test::run_tool("xdotool", {"mousemove", QString::number(r.x() + 18), QString::number(r.y() + 9)});
    QTest::qWait(200);
    velarix::test::run_tool("xdotool", {"click", "1"});
    QTest::qWait(1000);
    // The first menu is "Archivo"; "Ayuda" is the next one, opened from the keyboard with its
    // first item already chosen.
    QStringList keys{"key", "--delay", "150", "Right"};
    for (int i = 0; i < index; ++i)
        keys << "Down";
    keys << "Return";
    velarix::test::run_tool("xdotool", keys);
}

// The zip unpacked into `dir`: the folder it holds, or empty when that failed.
QString unpack(const QTemporaryDir& dir)
{
    if (!QFile::exists(VELARIX_WIN_ZIP) || !dir.isValid())
        return {};
    QProcess unzip;
    unzip.setWorkingDirectory(dir.path());
    unzip.start("unzip", {"-q", VELARIX_WIN_ZIP});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return {};
    return dir.filePath(QFileInfo(VELARIX_WIN_ZIP).completeBaseName());
}

// One resource of a PE file, as icoutils' wrestool extracts it (raw, as stored).
QByteArray resource(const QString& exe, const QString& type)
{
    QProcess p;
    p.start("wrestool", {"-x", "--raw", "-t", type, exe});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The sizes of an icon group resource's images, in its order (0 stands for 256).
QList<int> icon_sizes(const QByteArray& group)
{
    QList<int> sizes;
    const int count = group.size() >= 6 ? qFromLittleEndian<quint16>(group.constData() + 4) : 0;
    for (int i = 0; i < count && 6 + 14 * i + 14 <= group.size(); ++i) {
        const int w = quint8(group[6 + 14 * i]);
        sizes << (w == 0 ? 256 : w);
    }
    return sizes;
}

quint32 u32(const QByteArray& b, qsizetype at)
{
    return at + 4 <= b.size() ? qFromLittleEndian<quint32>(b.constData() + at) : 0;
}

// A string value of a VERSIONINFO resource: key and value are UTF-16, NUL-ended, the value
// aligned to 4 bytes after its key.
QString version_string(const QByteArray& info, const QString& key)
{
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(info.constData()), info.size() / 2);
    const auto m = QRegularExpression(QRegularExpression::escape(key) + "\\x{0}+([^\\x{0}]*)\\x{0}").match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A Windows program under its own Wine prefix, `dir`: its exit code, or -1 when it did not end.
int wine(const QString& dir, const QStringList& args, int timeout_ms = 120000, QString* out = nullptr)
{
    QProcess p;
    p.start(VELARIX_WINE_RUN, QStringList{dir, ""} + args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Ends every Wine program of the prefix under `dir`, so the next step finds it quiet.
void end_wine_session(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", dir + "/prefix");
    QProcess kill;
    kill.setProcessEnvironment(env);
    kill.start("/usr/lib/wine/wineserver", {"-k"});
    kill.waitForFinished(10000);
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

const QString UNINSTALL_KEY = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velarix");
const QString LIST_NAME = QStringLiteral("velarix-archivos.txt");
// Files by their paths relative to a folder, with their bytes.
using Files = QMap<QString, QByteArray>;
// The last installer that kept no list of its files: the one a user may upgrade from.
// The installer script of the release before the file list, kept as it shipped: a clone without
// history builds it too.
const char* const PREVIOUS_INSTALLER = "tests/win/velarix-1.0.0-previous.nsi";

// The Wine user of the prefix under `dir`: the one folder of drive_c/users that is not Public.
QString wine_user(const QString& dir)
{
    for (const QString& u : QDir(dir + "/prefix/drive_c/users").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (u != "Public")
            return u;
    return {};
}

// Where a C:\ path of the prefix under `dir` is on this machine.
QString on_drive(const QString& dir, QString win_path)
{
    return dir + "/prefix/drive_c/" + win_path.mid(3).replace('\\', '/');
}

// Every file under `dir`.
Files files_under(const QString& dir)
{
    Files files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        files.insert(QDir(dir).relativeFilePath(f), file_bytes(f));
    }
    return files;
}

// What differs between two trees of files, one line a name; empty when they are the same.
QString tree_difference(const Files& got, const Files& want)
{
    QStringList lines;
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        if (!got.contains(it.key()))
            lines << "missing: " + it.key();
        else if (got.value(it.key()) != it.value())
            lines << "changed: " + it.key();
    }
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        if (!want.contains(it.key()))
            lines << "not expected: " + it.key();
    return lines.join('\n');
}

// One value of the uninstall entry, empty without it.
QString entry_value(const QString& dir, const QString& name)
{
    QString out;
    if (wine(dir, {"reg", "query", UNINSTALL_KEY, "/v", name}, 60000, &out) != 0)
        return {};
    const auto m = QRegularExpression("^\\s*" + QRegularExpression::escape(name) + "\\s+REG_\\w+\\s+(.*?)\\s*$",
                                      QRegularExpression::MultilineOption)
                       .match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The names the list in an install folder gives, in its order.
QStringList listed_names(const QString& installed)
{
    const QByteArray raw = file_bytes(installed + "/" + LIST_NAME);
    if (!raw.startsWith("\xff\xfe"))
        return {};
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
    return text.split("\r\n", Qt::SkipEmptyParts);
}

bool holds_text(const QByteArray& data, const QString& text)
{
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return data.contains(text.toLatin1()) || data.contains(utf16);
}

// The previous installer, built from its script as it shipped, over a copy of `stage` whose program differs
// from this version's; empty when it could not be built.
QString previous_setup(const QTemporaryDir& dir, const QString& stage)
{
    QFile script(QStringLiteral(VELARIX_SOURCE_ROOT "/") + PREVIOUS_INSTALLER);
    if (!script.open(QIODevice::ReadOnly))
        return {};
    const QString nsi = dir.filePath("anterior/velarix.nsi"), old_stage = dir.filePath("anterior/programa");
    if (!write_file(nsi, script.readAll()))
        return {};
    QProcess cp;
    cp.start("cp", {"-r", stage, old_stage});
    if (!cp.waitForFinished(30000) || cp.exitCode() != 0)
        return {};
    QFile exe(old_stage + "/velarix.exe");
    if (!exe.open(QIODevice::Append) || exe.write("version anterior") <= 0)
        return {};
    exe.close();
    const QString setup = dir.filePath("anterior/Velarix-setup.exe");
    QProcess nsis;
    nsis.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nsis.start("makensis", {"-V1", "-INPUTCHARSET", "UTF8", "-DVERSION=" VELARIX_VERSION, "-DSTAGE=" + old_stage,
                            "-DOUTFILE=" + setup, nsi});
    return nsis.waitForFinished(180000) && nsis.exitCode() == 0 ? setup : QString();
}

// The unpacked zip and the installer a first install runs: this version's or the previous one's.
struct FirstInstall {
    QString stage, setup, failure;
};
FirstInstall first_install(const QTemporaryDir& dir, bool previous)
{
    FirstInstall f;
    if (!QFile::exists(VELARIX_WIN_SETUP)) {
        f.failure = QStringLiteral("no installer: scripts/build-windows.sh makes it");
        return f;
    }
    f.stage = unpack(dir);
    if (f.stage.isEmpty()) {
        f.failure = QStringLiteral("the zip could not be unpacked");
        return f;
    }
    f.setup = previous ? previous_setup(dir, f.stage) : QStringLiteral(VELARIX_WIN_SETUP);
    if (f.setup.isEmpty())
        f.failure = QStringLiteral("the previous installer could not be built from its kept script");
    return f;
}

// Ends the prefix's programs however the test leaves, so that its folder can go.
struct WineSession {
    QString dir;
    ~WineSession() { end_wine_session(dir); }
};

// The files a user put into an install folder.
const Files USERS_FILES{{"otro.dll", "MZ de otro programa"},
                                            {"resources/informe.docx", "informe del usuario"},
                                            {"chromedriver.exe", "MZ el driver que el usuario puso"}};

} // namespace

class TestWinPackage : public QObject {
    Q_OBJECT
    // One prefix for the refused installs: none of them may change it.
    QTemporaryDir others_prefix_;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(VELARIX_WIN_ZIP), "no Windows package: scripts/build-windows.sh makes it");
    }
    void cleanupTestCase() { end_wine_session(others_prefix_.path()); }

    // What Explorer, the taskbar and Properties > Details read from velarix.exe, and the manifest
    // Windows applies before the program runs.
    void program_file_resources()
    {
        QTemporaryDir dir;
        const QString folder = unpack(dir);
        QVERIFY(!folder.isEmpty());
        const QString exe = folder + "/velarix.exe";

        // The icon group: every size, 256 px included.
        const QByteArray group = resource(exe, "14");
        QCOMPARE(icon_sizes(group), (QList<int>{16, 20, 24, 32, 40, 48, 64, 256}));
        // The installer shows the same icon.
        if (QFile::exists(VELARIX_WIN_SETUP))
            QCOMPARE(icon_sizes(resource(VELARIX_WIN_SETUP, "14")), icon_sizes(group));

        // The version, from the project's own, in the fixed part and in the texts.
        const QByteArray info = resource(exe, "16");
        const qsizetype fixed = info.indexOf(QByteArray::fromHex("bd04effe"));
        QVERIFY2(fixed > 0, "no version information in velarix.exe");
        const QVersionNumber v = QVersionNumber::fromString(VELARIX_VERSION);
        const quint32 ms = quint32(v.majorVersion()) << 16 | quint32(v.minorVersion());
        const quint32 ls = quint32(v.microVersion()) << 16;
        QCOMPARE(u32(info, fixed + 8), ms);   // file version
        QCOMPARE(u32(info, fixed + 12), ls);
        QCOMPARE(u32(info, fixed + 16), ms);  // product version
        QCOMPARE(u32(info, fixed + 20), ls);
        const QString four = v.toString() + ".0";
        QCOMPARE(version_string(info, "FileVersion"), four);
        QCOMPARE(version_string(info, "ProductVersion"), four);
        QCOMPARE(version_string(info, "ProductName"), QStringLiteral("Velarix"));
        QCOMPARE(version_string(info, "CompanyName"), QStringLiteral("Tavrenco"));
        QCOMPARE(version_string(info, "OriginalFilename"), QStringLiteral("velarix.exe"));
        QVERIFY(version_string(info, "FileDescription").startsWith("Velarix"));
        QVERIFY(version_string(info, "LegalCopyright").contains("Tavrenco"));

        // The manifest, read as XML: a malformed one stops the program before it starts.
        const QByteArray manifest = resource(exe, "24");
        QVERIFY2(!manifest.isEmpty(), "no manifest in velarix.exe");
        QXmlStreamReader xml(manifest);
        QMap<QString, QString> found;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString name = xml.name().toString();
            if (name == "requestedExecutionLevel")
                found[name] = xml.attributes().value("level").toString();
            else if (name == "supportedOS")
                found[name] += xml.attributes().value("Id").toString();
            else if (name == "assemblyIdentity" && xml.attributes().value("name") == u"Microsoft.Windows.Common-Controls")
                found["controls"] = xml.attributes().value("version").toString();
            else if (name == "dpiAwareness" || name == "longPathAware" || name == "activeCodePage")
                found[name] = xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(found.value("requestedExecutionLevel"), QStringLiteral("asInvoker"));
        QCOMPARE(found.value("supportedOS"), QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
        QCOMPARE(found.value("dpiAwareness"), QStringLiteral("PerMonitorV2"));
        QCOMPARE(found.value("longPathAware"), QStringLiteral("true"));
        QCOMPARE(found.value("activeCodePage"), QStringLiteral("UTF-8"));
        QCOMPARE(found.value("controls"), QStringLiteral("6.0.0.0"));
    }

    // No shipped file names this machine's folders: not the checkout, not the folder the Windows
    // libraries were built in, in UTF-8 or in UTF-16 (Qt's strings).
    void no_build_paths_in_shipped_files()
    {
        QTemporaryDir dir;
        const QString folder = unpack(dir);
        QVERIFY(!folder.isEmpty());
        const QStringList needles{VELARIX_SOURCE_ROOT, "build-windows/deps/", "build-windows/prefix"};
        QStringList hits;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            ++files;
            for (const QString& n : needles) {
                const QByteArray utf16(reinterpret_cast<const char*>(n.utf16()), n.size() * 2);
                if (data.contains(n.toUtf8()) || data.contains(utf16))
                    hits << QDir(folder).relativeFilePath(f.fileName()) + ": " + n;
            }
        }
        QVERIFY(files > 10);
        QVERIFY2(hits.isEmpty(), qPrintable(hits.join('\n')));
    }

    // The installer as a user runs it, silently, in a new Wine prefix: installed per user with
    // its Start menu shortcut and its entry, refused while Velarix runs, and uninstalled without
    // touching the documents or the support logs.
    void installer_under_wine()
    {
        QVERIFY2(QFile::exists(VELARIX_WIN_SETUP), "no installer: scripts/build-windows.sh makes it");
        const QString wdir = VELARIX_WINE_INSTALL_DIR;
        end_wine_session(wdir);
        QDir(wdir).removeRecursively();
        const WineSession session{wdir};

        QProcess wm;
        wm.start("openbox", {});
        QVERIFY(wm.waitForStarted());

        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S"}, 240000), 0);
        const QString user = wine_user(wdir);
        QVERIFY(!user.isEmpty());
        const QString home = wdir + "/prefix/drive_c/users/" + user;
        const QString installed = home + "/AppData/Local/Programs/Velarix";
        const QString shortcut = home + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velarix.lnk";
        QVERIFY(QFile::exists(installed + "/velarix.exe"));
        QVERIFY(QFile::exists(installed + "/uninstall.exe"));
        QVERIFY(QFile::exists(installed + "/translations/qtbase_es.qm"));
        QVERIFY(QFile::exists(shortcut));
        // Not ticked: no desktop shortcut.
        QVERIFY(!QFile::exists(home + "/Desktop/Velarix.lnk"));

        QString entry;
        QCOMPARE(wine(wdir, {"reg", "query", UNINSTALL_KEY}, 60000, &entry), 0);
        const QString win_dir = "C:\\users\\" + user + "\\AppData\\Local\\Programs\\Velarix";
        for (const QString& want : {QString("DisplayName    REG_SZ    Velarix"), QString("DisplayVersion    REG_SZ    " VELARIX_VERSION),
                                    QString("Publisher    REG_SZ    Tavrenco"),
                                    QString("DisplayIcon    REG_SZ    " + win_dir + "\\velarix.exe,0"),
                                    QString("UninstallString    REG_SZ    \"" + win_dir + "\\uninstall.exe\"")})
            QVERIFY2(entry.contains(want), qPrintable(want + " missing from:\n" + entry));
        const auto size = QRegularExpression("EstimatedSize\\s+REG_DWORD\\s+0x([0-9a-f]+)").match(entry);
        QVERIFY(size.hasMatch());
        QVERIFY(size.captured(1).toInt(nullptr, 16) > 10000); // KiB: the Qt DLLs alone are more

        // The shortcut starts the installed program's window.
        QProcess app;
        app.start(VELARIX_WINE_RUN, {wdir, "", "start", "C:\\users\\" + user +
                                     "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Velarix.lnk"});
        QVERIFY(app.waitForStarted());
        const QString wid = find_window("Velarix by Tavrenco", 120000);
        QVERIFY2(!wid.isEmpty(), "the shortcut did not open the window");
        QTRY_COMPARE_WITH_TIMEOUT(window_rect(wid).size(), QSize(580, 130), 10000);

        // Installing over it while it runs: refused, nothing replaced.
        const QByteArray exe_before = file_bytes(installed + "/velarix.exe");
        QVERIFY(write_file(installed + "/resources/marker.txt", "antes"));
        const QDateTime stamp = QFileInfo(installed + "/velarix.exe").lastModified();
        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S"}, 120000), 2);
        QCOMPARE(file_bytes(installed + "/velarix.exe"), exe_before);
        QCOMPARE(QFileInfo(installed + "/velarix.exe").lastModified(), stamp);
        QCOMPARE(file_bytes(installed + "/resources/marker.txt"), QByteArray("antes"));

        // Closed from the window manager; "start" itself may have ended long before. The upgrade
        // below shows the program has ended: its file is free again.
        velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid, "key", "--clearmodifiers", "alt+F4"});
        app.waitForFinished(30000);
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Velarix by Tavrenco$"}).isEmpty(),
                                 10000);

        // An upgrade over the closed program replaces it in place; a file it did not write stays.
        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S"}, 120000), 0);
        QVERIFY(QFile::exists(installed + "/velarix.exe"));
        QCOMPARE(file_bytes(installed + "/resources/marker.txt"), QByteArray("antes"));
        QVERIFY(QFile::remove(installed + "/resources/marker.txt"));

        // A document, a fetched driver and a support log, as a run leaves them.
        const QString downloads = QFileInfo(home + "/Downloads").canonicalFilePath();
        const QString document = downloads + "/Velarix/0999999999001/2026/01/factura.xml";
        const QString driver = home + "/AppData/Local/Velarix/chromedriver/120.0.6099.109/chromedriver.exe";
        const QString support_log = home + "/AppData/Local/Velarix/registros/velarix-2027-01-02.log";
        QVERIFY(write_file(document, "<factura/>"));
        QVERIFY(write_file(driver, "MZ"));
        QVERIFY(write_file(support_log, "registro"));

        QCOMPARE(wine(wdir, {"C:\\users\\" + user + "\\AppData\\Local\\Programs\\Velarix\\uninstall.exe", "/S"}, 120000), 0);
        // The uninstaller finishes from a copy of itself in the temporary folder.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(installed), 60000);
        QVERIFY(!QFile::exists(shortcut));
        QVERIFY(wine(wdir, {"reg", "query", UNINSTALL_KEY}, 60000) != 0);
        QCOMPARE(file_bytes(document), QByteArray("<factura/>"));
        QCOMPARE(file_bytes(support_log), QByteArray("registro"));
        QVERIFY(!QFileInfo::exists(home + "/AppData/Local/Velarix/chromedriver"));

        end_wine_session(wdir);
        wm.terminate();
        wm.waitForFinished(5000);
    }

    // Through /D=, a folder with files that are not Velarix's: the silent install ends with 2 and
    // changes nothing there, writes no entry and no shortcut.
    void installer_refuses_others_folder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Files>("files");
        QTest::newRow("another program's DLL") << "C:\\Prueba\\Otro" << Files{{"otro.dll", "MZ otro"}};
        QTest::newRow("a document in resources")
            << "C:\\Prueba\\Recursos" << Files{{"resources/informe.docx", "informe"}};
        QTest::newRow("a name Velarix ships, no entry")
            << "C:\\Prueba\\Nombres" << Files{{"velarix.exe", "MZ otro"}, {"notas.txt", "notas"}};
        // A list that does not name a DLL of this version's: that DLL is someone else's.
        const QString list = QStringLiteral(u"\uFEFFvelarix.exe\r\n");
        QTest::newRow("a DLL Velarix ships, not in the folder's list")
            << "C:\\Prueba\\Lista"
            << Files{{LIST_NAME, QByteArray(reinterpret_cast<const char*>(list.utf16()), list.size() * 2)},
                                         {"velarix.exe", "MZ Velarix"},
                                         {"Qt6Core.dll", "MZ de otro programa"}};
    }
    void installer_refuses_others_folder()
    {
        QFETCH(QString, target);
        QFETCH(Files, files);
        QVERIFY2(QFile::exists(VELARIX_WIN_SETUP), "no installer: scripts/build-windows.sh makes it");
        QVERIFY(others_prefix_.isValid());
        const QString wdir = others_prefix_.path();
        const QString folder = on_drive(wdir, target);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(write_file(folder + "/" + it.key(), it.value()));
        const Files before = files_under(folder);

        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S", "/D=" + target}, 240000), 2);
        QVERIFY2(tree_difference(files_under(folder), before).isEmpty(), qPrintable(tree_difference(files_under(folder), before)));
        QCOMPARE(entry_value(wdir, "InstallLocation"), QString());
        const QString user = wine_user(wdir);
        QVERIFY(!user.isEmpty());
        QVERIFY(!QFile::exists(wdir + "/prefix/drive_c/users/" + user +
                               "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velarix.lnk"));
    }

    // An upgrade through /D= over an install, made by this version or by the previous one (which
    // kept no list), into which the user put files of their own: the program is this version's,
    // listed; the user's files stay as they were, and stay after the uninstall too.
    void upgrade_keeps_users_files_data()
    {
        QTest::addColumn<bool>("previous");
        QTest::newRow("over this version") << false;
        QTest::newRow("over the previous version") << true;
    }
    void upgrade_keeps_users_files()
    {
        QFETCH(bool, previous);
        QTemporaryDir dir;
        const FirstInstall install = first_install(dir, previous);
        QVERIFY2(install.failure.isEmpty(), qPrintable(install.failure));
        const QString &stage = install.stage, &first = install.setup;
        const QString wdir = dir.filePath("wine"), target = "C:\\Programas\\Velarix";
        const QString installed = on_drive(wdir, target);
        const WineSession session{wdir};

        QCOMPARE(wine(wdir, {"Z:" + first, "/S", "/D=" + target}, 240000), 0);
        QVERIFY(QFile::exists(installed + "/uninstall.exe"));
        for (auto it = USERS_FILES.cbegin(); it != USERS_FILES.cend(); ++it)
            QVERIFY(write_file(installed + "/" + it.key(), it.value()));

        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S", "/D=" + target}, 240000), 0);
        Files want = files_under(stage);
        QStringList names = want.keys();
        want.insert(USERS_FILES);
        Files got = files_under(installed);
        QVERIFY(got.remove("uninstall.exe"));
        got.remove(LIST_NAME);
        QVERIFY2(tree_difference(got, want).isEmpty(), qPrintable(tree_difference(got, want)));
        names.replaceInStrings("/", "\\");
        names << "uninstall.exe" << LIST_NAME;
        QCOMPARE(listed_names(installed), names);

        QCOMPARE(wine(wdir, {target + "\\uninstall.exe", "/S"}, 120000), 0);
        // The uninstaller finishes from a copy of itself in the temporary folder.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(installed + "/velarix.exe"), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(tree_difference(files_under(installed), USERS_FILES).isEmpty(),
                                  qPrintable(tree_difference(files_under(installed), USERS_FILES)), 30000);
        QCOMPARE(entry_value(wdir, "InstallLocation"), QString());
    }

    // Installed again into another folder: the copy the entry named goes, but for the user's
    // files; the entry and the Start menu shortcut name the new one, and the entry is dated.
    void reinstall_elsewhere_removes_earlier_copy_data()
    {
        QTest::addColumn<bool>("previous");
        QTest::newRow("made by this version") << false;
        QTest::newRow("made by the previous version") << true;
    }
    void reinstall_elsewhere_removes_earlier_copy()
    {
        QFETCH(bool, previous);
        QTemporaryDir dir;
        const FirstInstall install = first_install(dir, previous);
        QVERIFY2(install.failure.isEmpty(), qPrintable(install.failure));
        const QString &stage = install.stage, &first = install.setup;
        const QString wdir = dir.filePath("wine"), earlier = "C:\\Programas\\Velarix", later = "C:\\Nueva\\Velarix";
        const QDate day = QDate::currentDate();
        const WineSession session{wdir};

        QCOMPARE(wine(wdir, {"Z:" + first, "/S", "/D=" + earlier}, 240000), 0);
        const Files users{{"otro.dll", USERS_FILES.value("otro.dll")}};
        QVERIFY(write_file(on_drive(wdir, earlier) + "/otro.dll", users.value("otro.dll")));
        QCOMPARE(wine(wdir, {"Z:" VELARIX_WIN_SETUP, "/S", "/D=" + later}, 240000), 0);

        QVERIFY2(tree_difference(files_under(on_drive(wdir, earlier)), users).isEmpty(),
                 qPrintable(tree_difference(files_under(on_drive(wdir, earlier)), users)));
        QCOMPARE(file_bytes(on_drive(wdir, later) + "/velarix.exe"), file_bytes(stage + "/velarix.exe"));
        QCOMPARE(entry_value(wdir, "InstallLocation"), later);
        QCOMPARE(entry_value(wdir, "UninstallString"), "\"" + later + "\\uninstall.exe\"");
        const QString date = entry_value(wdir, "InstallDate");
        QVERIFY2(date == day.toString("yyyyMMdd") || date == QDate::currentDate().toString("yyyyMMdd"), qPrintable(date));
        QCOMPARE(entry_value(wdir, "URLInfoAbout"), QStringLiteral("https://tavrenco.example"));
        QCOMPARE(entry_value(wdir, "HelpLink"), QStringLiteral("https://tavrenco.example"));
        const QByteArray shortcut = file_bytes(wdir + "/prefix/drive_c/users/" + wine_user(wdir) +
                                               "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velarix.lnk");
        QVERIFY(holds_text(shortcut, later + "\\velarix.exe"));
        QVERIFY(!holds_text(shortcut, earlier));
    }

    // Signing as a release is signed, with a certificate made here: the program, the installer and
    // the uninstaller that the installer writes all carry a signature that verifies against it.
    void signing_with_own_certificate()
    {
        QTemporaryDir dir;
        const QString folder = unpack(dir);
        QVERIFY(!folder.isEmpty());
        const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem"), pfx = dir.filePath("firma.pfx");
        QProcess ssl;
        ssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                              "-subj", "/CN=Velarix Prueba", "-addext", "extendedKeyUsage=codeSigning"});
        QVERIFY(ssl.waitForFinished(60000));
        QCOMPARE(ssl.exitCode(), 0);
        ssl.start("openssl", {"pkcs12", "-export", "-out", pfx, "-inkey", key, "-in", cert, "-passout", "pass:clave de prueba"});
        QVERIFY(ssl.waitForFinished(60000));
        QCOMPARE(ssl.exitCode(), 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELARIX_SIGN_PFX", pfx);
        env.insert("VELARIX_SIGN_PASS", "clave de prueba");
        env.remove("VELARIX_SIGN_TIMESTAMP");
        auto verified = [&](const QString& file) {
            QProcess v;
            v.start("osslsigncode", {"verify", "-CAfile", cert, "-in", file});
            v.waitForFinished(60000);
            const QString out = QString::fromUtf8(v.readAllStandardOutput());
            return v.exitCode() == 0 && out.contains("Signature verification: ok");
        };
        const QString exe = folder + "/velarix.exe";
        QVERIFY2(!verified(exe), "the zip's program is already signed");
        QProcess sign;
        sign.setProcessEnvironment(env);
        sign.start(VELARIX_SIGN_SCRIPT, {exe});
        QVERIFY(sign.waitForFinished(60000));
        QCOMPARE(sign.exitCode(), 0);
        QVERIFY(verified(exe));

        const QString setup = dir.filePath("Velarix-" VELARIX_VERSION "-setup.exe");
        QProcess nsis;
        nsis.setProcessEnvironment(env);
        nsis.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        nsis.start("makensis", {"-V1", "-INPUTCHARSET", "UTF8", "-DVERSION=" VELARIX_VERSION, "-DSTAGE=" + folder,
                                "-DOUTFILE=" + setup, "-DSIGN=" VELARIX_SIGN_SCRIPT, VELARIX_NSI});
        QVERIFY(nsis.waitForFinished(180000));
        QCOMPARE(nsis.exitCode(), 0);
        QVERIFY(verified(setup));

        // The uninstaller exists only once installed: installed into a prefix of its own.
        const QString wdir = dir.filePath("wine");
        QCOMPARE(wine(wdir, {"Z:" + setup, "/S"}, 240000), 0);
        QDirIterator it(wdir + "/prefix/drive_c/users", {"uninstall.exe"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const QString uninstaller = it.next();
        QVERIFY(verified(uninstaller));
        QVERIFY(verified(QFileInfo(uninstaller).absolutePath() + "/velarix.exe"));
        end_wine_session(wdir);
    }

    void packaged_program_under_wine()
    {
        // Whatever fails below, no Wine program of this prefix outlives the case (it would hold the
        // test's output open, and the test command would wait for it).
        const WineSession session{VELARIX_WINE_DIR};
        QTemporaryDir dir;
        const QString folder = unpack(dir);
        QVERIFY(!folder.isEmpty());
        QVERIFY(QFile::exists(folder + "/velarix.exe"));
        QVERIFY(QFile::exists(folder + "/resources/icon_32x32.ico"));
        QVERIFY(QFile::exists(folder + "/translations/qtbase_es.qm"));

        QProcess wm;
        wm.start("openbox", {});
        QVERIFY(wm.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 10000);

        const QString log = dir.filePath("log.txt");
        QProcess app;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("VELARIX_TEST_LOG_FILE", "Z:" + log);
        e.remove("VELARIX_CHROME");
        e.remove("VELARIX_CHROMEDRIVER");
        app.setProcessEnvironment(e);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // No DLL folders beyond the package's own: the zip must hold all it loads.
        app.start(VELARIX_WINE_RUN, {VELARIX_WINE_DIR, "", "Z:" + folder + "/velarix.exe"});
        QVERIFY(app.waitForStarted());
        // The first start may create the Wine prefix.
        const QString wid = find_window("Velarix by Tavrenco", 180000);
        QVERIFY2(!wid.isEmpty(), "the main window was not mapped");

        // 580 x 130, its frame at 1600 - 580 - 20, 1000 - 130 - 50 on with-xvfb.sh's 1600 x 1000
        // screen: the inside starts there plus the window manager's border and title bar.
        QTRY_COMPARE_WITH_TIMEOUT(window_rect(wid).size(), QSize(580, 130), 10000);
        const QRect r = window_rect(wid);
        QVERIFY2(r.x() >= 1000 && r.x() <= 1012 && r.y() >= 820 && r.y() <= 880,
                 qPrintable(QString("window at %1,%2").arg(r.x()).arg(r.y())));

        // Three buttons in the theme's blue, side by side in one row.
        int row = -1;
        QList<QPair<int, int>> spans;
        QTRY_VERIFY_WITH_TIMEOUT((spans = button_spans(QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(),
                                                                                                  r.width(), r.height())
                                                            .toImage(),
                                                        QColor("#0d6efd"), &row))
                                         .size()
                                     == 3,
                                 15000);

        // "Ayuda" > "Acerca de..." opens the About window.
        open_menu_item(wid, r, 0);
        const QString about = find_window("Acerca de Velarix", 15000);
        QVERIFY2(!about.isEmpty(), "the About window did not open");
        velarix::test::run_tool("xdotool", {"windowactivate", "--sync", about, "key", "--clearmodifiers", "alt+F4"});
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Acerca de Velarix$"}).isEmpty(),
                                 10000);

        // The detailed log, whose lines the program then mirrors to the file.
        open_menu_item(wid, r, 1);
        QVERIFY2(!find_window("Registro Detallado - Velarix", 15000).isEmpty(), "the log window did not open");

        // "Iniciar sesión" with no Chrome in the Wine prefix: the Spanish error, no crash.
        velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid});
        velarix::test::run_tool("xdotool", {"mousemove", QString::number(r.x() + (spans[0].first + spans[0].second) / 2),
                        QString::number(r.y() + row), "click", "1"});
        // Each of the start's attempts names what is missing; after the last, the opening ends.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("No se pudo abrir Chrome. Revisa los mensajes anteriores."),
                                 90000);
        const QString lines = read_file(log);
        // Where it looked: Windows' own install folders, no setting's name.
        QVERIFY2(QRegularExpression("Error detallado: No se encontró Google Chrome\\. Instálalo desde "
                                    "https://www\\.google\\.com/chrome/ y vuelve a presionar 'Iniciar sesión'\\. "
                                    "Se buscó en: [^\\n]*\\\\Google\\\\Chrome\\\\Application\\\\chrome\\.exe")
                     .match(lines)
                     .hasMatch(),
                 qPrintable(lines));
        QVERIFY2(!lines.contains("VELARIX"), qPrintable(lines));
        // And the box that says what to do.
        const QString box = find_window("Chrome no encontrado", 15000);
        QVERIFY2(!box.isEmpty(), "no \"Chrome no encontrado\" box");
        // Its button has the focus: the space bar answers it.
        velarix::test::run_tool("xdotool", {"windowactivate", "--sync", box, "key", "--clearmodifiers", "space"});
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Chrome no encontrado$"}).isEmpty(),
                                 10000);
        QCOMPARE(app.state(), QProcess::Running);

        // The same lines, dated, in the support log under the user's %LOCALAPPDATA%.
        QString support;
        QDirIterator logs(QString(VELARIX_WINE_DIR) + "/prefix/drive_c/users", {"velarix-*.log"}, QDir::Files,
                          QDirIterator::Subdirectories);
        while (logs.hasNext()) {
            const QString f = logs.next();
            if (f.contains("/AppData/Local/Velarix/registros/velarix-" + QDate::currentDate().toString("yyyy-MM-dd")))
                support = read_file(f);
        }
        QVERIFY2(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[error\\] "
                                    "No se pudo abrir Chrome\\. Revisa los mensajes anteriores\\.")
                     .match(support)
                     .hasMatch(),
                 qPrintable(support));

        // Closing: any message box first, then the main window, from the window manager.
        for (int attempt = 0; attempt < 5 && app.state() != QProcess::NotRunning; ++attempt) {
            const QString active = velarix::test::run_tool("xdotool", {"getactivewindow"});
            if (!active.isEmpty() && active != wid)
                velarix::test::run_tool("xdotool", {"key", "--clearmodifiers", "Return"});
            else
                velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid, "key", "--clearmodifiers", "alt+F4"});
            app.waitForFinished(4000);
            if (app.state() != QProcess::NotRunning)
                velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid, "key", "--clearmodifiers", "alt+F4"});
            app.waitForFinished(4000);
        }
        QVERIFY2(app.state() == QProcess::NotRunning, "the program did not end when its window was closed");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        wm.terminate();
        wm.waitForFinished(5000);
    }
};

int main(int argc, char** argv)
{
    // A real connection to the test's X display, for the screenshot.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestWinPackage t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_win_package.moc"
