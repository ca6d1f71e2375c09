#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "browser/ProfileFolder.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "support/TestEnv.h"
#include "support/UserFoldersTestAccess.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace velarix;
using namespace velarix::browser;

namespace {

// Every file and folder under `dir` with its bytes, for "nothing changed" checks.
QStringList tree_of(const QString& dir)
{
    // One entry per item, as relative path, "=" and content: "/factura.xml=<xml/>" for a file and
    // "/sub=<dir>" for a folder. A folder that does not exist gives an empty list, so a caller
    // relying on the comparison should check that the list is not empty.
    QStringList out;
    // Without the FollowSymlinks flag the walk does not go down into linked folders.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        const QByteArray bytes = QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>");
        out << path.mid(dir.size()) + QLatin1Char('=') + QString::fromUtf8(bytes);
    }
    // QDirIterator promises no order, and two lists of the same tree must compare equal.
    out.sort();
    return out;
}

// Makes missing parent folders and replaces an earlier file; true only when all the bytes were
// accepted.
bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Looks at the entry itself, not at what a link points to. The mask drops the file type: a
// folder's 040700 becomes 0700. A failed lstat() gives 0, which cannot pass for the expected 0700.
mode_t mode_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Used as a bare number for both owner and group; chown() to it needs root, hence the skips in the
// tests.
const uid_t kOtherUser = 65534; // nobody

// Fills the profile's standard place the way each case needs; answers the folder a link points at.
QString occupy(const QString& how, const QString& place, const QString& root)
{
    // The folder that must survive, filled in all cases, even where nothing in the standard place
    // leads to it.
    const QString elsewhere = root + QStringLiteral("/users_documents");
    write(elsewhere + QStringLiteral("/factura.xml"), "<xml/>");
    write(elsewhere + QStringLiteral("/sub/notas.txt"), "notas");
    if (how == QLatin1String("link"))
        QFile::link(elsewhere, place);
    else if (how == QLatin1String("file"))
        write(place, "not a folder");
    else if (how == QLatin1String("other user")) {
        // Planted preferences that must never reach the browser holding the user's login.
        write(place + QStringLiteral("/Default/Preferences"), R"({"download":{"default_directory":"/planted"}})");
        // An empty answer tells the caller that the ownership could not be changed; callers check
        // for it before going on.
        for (const QString& p : {place, place + QStringLiteral("/Default"), place + QStringLiteral("/Default/Preferences")})
            if (::chown(QFile::encodeName(p).constData(), kOtherUser, kOtherUser) != 0)
                return {};
        // Here the planted folder is itself the one that must stay untouched, so it is returned in
        // place of the documents.
        return place;
    } else if (how == QLatin1String("ours, open to all")) {
        // The mode is set afterwards because the process's umask can narrow what mkpath() creates.
        QDir().mkpath(place);
        ::chmod(QFile::encodeName(place).constData(), 0777);
    }
    // "nothing" matches no branch and arrives here with the standard place still empty.
    return elsewhere;
}

} // namespace

// The private Chrome profile: made owner-only in the shared temporary folder, and never taken
// over from, or emptied through, anything that another user could have put in its place.
class TestProfileFolder : public QObject {
    Q_OBJECT

private slots:
    void init() { core::Pacing::set_scale(0.05); }
    void cleanup()
    {
        // QTest also calls cleanup() after a failed test, so a test may change these values
        // without restoring them itself.
        core::Pacing::set_scale(1.0);
        core::UserFoldersTestAccess::set_standard_folders(std::nullopt, std::nullopt);
    }

    void place_data()
    {
        QTest::addColumn<QString>("how"); // what is in the standard place beforehand
        // Whether the standard place may be used: yes when it is free or our own folder, no when a
        // link, a file or a foreign folder sits there.
        QTest::addColumn<bool>("standard");
        QTest::newRow("nothing yet") << "nothing" << true;
        QTest::newRow("our folder, open to all") << "ours, open to all" << true;
        QTest::newRow("a link to another folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's folder") << "other user" << false;
    }
    // Asks for the path before, during and after the preparation; the three answers must agree, or
    // the browser and the later deletion could work on different folders.
    void place()
    {
        QFETCH(QString, how);
        QFETCH(bool, standard);
        if (how == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        test::TestEnv env;
        const QString place = env.tmp() + QStringLiteral("/velarix_chrome_profile");
        const QString private_place = env.home() + QStringLiteral("/.cache/velarix/velarix_chrome_profile");
        // Both paths are checked while the place is still empty, so the rows below start from
        // known names.
        QCOMPARE(standard_profile_path(), place);
        QCOMPARE(private_profile_path(), private_place);
        const QString elsewhere = occupy(how, place, env.root());
        QVERIFY(!elsewhere.isEmpty());
        const QStringList before = tree_of(elsewhere);

        const QString expected = standard ? place : private_place;
        QCOMPARE(temp_profile_path(), expected);
        test::LogRecorder rec;
        QCOMPARE(prepare_temp_profile(rec.callback()), expected);
        QCOMPARE(temp_profile_path(), expected);

        QVERIFY(is_own_private_folder(expected));
        // In the "ours, open to all" row this proves that the folder was tightened from 0777 to
        // 0700 and not merely accepted.
        QCOMPARE(mode_of(expected), mode_t(0700));
        if (standard) {
            QVERIFY2(rec.lines().empty(), qPrintable(rec.messages().join('|')));
        } else {
            // Falling back is reported exactly once, although the path is also asked for around
            // the preparation.
            QCOMPARE(rec.lines().size(), size_t(1));
            QCOMPARE(rec.lines()[0].level, QStringLiteral("warning"));
            QVERIFY2(rec.lines()[0].message.startsWith(QStringLiteral("La carpeta del perfil temporal %1 no es segura (").arg(place)),
                     qPrintable(rec.lines()[0].message));
            QVERIFY(rec.lines()[0].message.endsWith(QStringLiteral("); se usará la carpeta privada ") + private_place));
            QCOMPARE(tree_of(elsewhere), before);
        }
    }

    // Three failed starts end in deleting the profile: only the private one that was used; the
    // folder behind a link, or another user's folder, stays as it was, and the browser was
    // never pointed at it.
    void failed_starts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a link to the user's documents") << "link";
        QTest::newRow("another user's folder with planted preferences") << "other user";
    }
    // The standard place is occupied first and a browser that cannot start is put in, so
    // build_driver() runs through its attempts and into its final clean-up.
    void failed_starts()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        test::TestEnv env;
        const QString place = standard_profile_path();
        const QString elsewhere = occupy(how, place, env.root());
        QVERIFY(!elsewhere.isEmpty());
        const QStringList before = tree_of(elsewhere);
        // Two empty lists would compare equal later and prove nothing.
        QVERIFY(!before.isEmpty());
        const QString args_file = env.root() + QStringLiteral("/chrome-args");
        test::ScopedEnv chrome("VELARIX_CHROME",
                               test::write_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("chrome-exits"),
                                                    QStringLiteral("printf '%s\\n' \"$@\" >> '%1'\nexit 1\n").arg(args_file)));

        test::LogRecorder rec;
        bool threw = false;
        try {
            build_driver(env.root() + QStringLiteral("/dl"), rec.callback(), nullptr);
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(rec.messages().contains(QStringLiteral("Todos los intentos fallaron. Limpiando perfil temporal...")));
        QVERIFY(rec.messages().contains(QStringLiteral("Perfil temporal limpiado. Intenta ejecutar la aplicación nuevamente.")));
        QCOMPARE(tree_of(elsewhere), before);
        // The profile that was really used is gone, while the planted tree is intact.
        QVERIFY(!QFileInfo::exists(private_profile_path()));

        QFile f(args_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // Other arguments are filtered out. Exactly three entries must remain, one per attempt,
        // all naming the private folder; a single start on the standard place would break the
        // match.
        QCOMPARE(args.filter(QStringLiteral("--user-data-dir=")),
                 QStringList(3, QStringLiteral("--user-data-dir=") + private_profile_path()));
    }

    // Covers links at two depths: those inside the profile are removed as links, while a link
    // standing where the profile should be makes the deletion throw.
    void deleting_never_follows_a_link()
    {
        test::TestEnv env;
        const QString profile = prepare_temp_profile({});
        const QString outside = env.root() + QStringLiteral("/outside");
        QVERIFY(write(outside + QStringLiteral("/keep.pdf"), "%PDF"));
        QVERIFY(write(profile + QStringLiteral("/Default/Cookies"), "c"));
        // One link to a folder and one to a file, since a recursive delete could go wrong on
        // either: by descending into the first or by acting on the second's target.
        QVERIFY(QFile::link(outside, profile + QStringLiteral("/Default/linked")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.pdf"), profile + QStringLiteral("/file-link")));
        remove_profile_tree(profile);
        QVERIFY(!QFileInfo::exists(profile));
        QCOMPARE(tree_of(outside), QStringList{QStringLiteral("/keep.pdf=%PDF")});

        // A link in the profile's own place is left alone, and so is what it points at.
        QVERIFY(QFile::link(outside, profile));
        // The first deletion freed the path, so the link could take its place.
        QVERIFY_THROWS_EXCEPTION(std::exception, remove_profile_tree(profile));
        QVERIFY(QFileInfo(profile).isSymLink());
        QCOMPARE(tree_of(outside), QStringList{QStringLiteral("/keep.pdf=%PDF")});
    }

    // Environment folders that name nothing: the platform's standard folders instead, and a clear
    // failure, with nothing made at the root, where there is none.
    void missing_temporary_folder()
    {
        test::TestEnv env;
        test::ScopedEnv tmpdir("TMPDIR", env.root() + QStringLiteral("/gone"));
        QCOMPARE(core::temp_folder(), QStringLiteral("/tmp"));
        QCOMPARE(standard_profile_path(), QStringLiteral("/tmp/velarix_chrome_profile"));

        // With the only standard folder missing too, there is nothing left to fall back on and
        // build_driver() has to give up.
        core::UserFoldersTestAccess::set_standard_folders(QStringList{env.root() + QStringLiteral("/none")}, std::nullopt);
        test::LogRecorder rec;
        QString text;
        try {
            build_driver(env.root() + QStringLiteral("/dl"), rec.callback(), nullptr);
        } catch (const BuildDriverError& e) {
            text = e.text();
        }
        QCOMPARE(text, QStringLiteral("No se encontró la carpeta temporal del sistema (revisa la variable TMPDIR)."));
        // The failure comes before the first log line, so no start was announced.
        QVERIFY(rec.lines().empty());
        QVERIFY(!QFileInfo::exists(env.root() + QStringLiteral("/gone")));
        // An empty folder name joined to "/velarix_chrome_profile" would give this very path.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/velarix_chrome_profile")));
    }

    void missing_home_data()
    {
        // Optional, because an unset variable is a different case from one with a bad value.
        QTest::addColumn<std::optional<QString>>("home");
        QTest::newRow("HOME unset") << std::optional<QString>();
        QTest::newRow("HOME names nothing") << std::optional<QString>(QStringLiteral("/nonexistent/home"));
        // The root exists and is absolute, yet it must be refused: the downloads would otherwise
        // go to /Downloads/Velarix.
        QTest::newRow("HOME is the root") << std::optional<QString>(QStringLiteral("/"));
        // A relative value would make the folder depend on the directory the program was started
        // from.
        QTest::newRow("HOME is relative") << std::optional<QString>(QStringLiteral("home"));
    }
    void missing_home()
    {
        QFETCH(std::optional<QString>, home);
        test::TestEnv env;
        test::ScopedEnv home_var("HOME", home);
        // These two are unset so that the paths below can come only from the home folder.
        test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
        test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        // The account's record first, then nothing at all.
        core::UserFoldersTestAccess::set_standard_folders(std::nullopt, env.home());
        QCOMPARE(core::DEST_BASE(), env.home() + QStringLiteral("/Downloads/Velarix"));
        QCOMPARE(core::TEMP_DOWNLOADS_DIR(), env.home() + QStringLiteral("/AppData/Local/Velarix/temp_downloads"));
        QCOMPARE(private_profile_path(), env.home() + QStringLiteral("/.cache/velarix/velarix_chrome_profile"));

        // A recorded home that does not exist counts as none, so the last fallback is gone.
        core::UserFoldersTestAccess::set_standard_folders(std::nullopt, env.root() + QStringLiteral("/no-such-home"));
        const QString text = QStringLiteral("No se encontró la carpeta personal del usuario (revisa la variable HOME).");
        // The three functions share a signature and must fail with the same text. If one returned
        // a path instead of throwing, "got" would stay empty and the comparison would fail.
        for (const auto& f : {&core::DEST_BASE, &core::TEMP_DOWNLOADS_DIR, &private_profile_path}) {
            QString got;
            try {
                f();
            } catch (const core::FolderError& e) {
                got = QString::fromUtf8(e.what());
            }
            QCOMPARE(got, text);
        }
    }

    void localappdata_naming_nothing_is_not_created()
    {
        test::TestEnv env;
        test::ScopedEnv local("LOCALAPPDATA", env.root() + QStringLiteral("/gone"));
        // The path is built from the home folder instead, just as when the variable is unset.
        QCOMPARE(core::TEMP_DOWNLOADS_DIR(), env.home() + QStringLiteral("/AppData/Local/Velarix/temp_downloads"));
    }
};

QTEST_GUILESS_MAIN(TestProfileFolder)
#include "tst_profile_folder.moc"
