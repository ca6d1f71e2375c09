#pragma once

#include "webdriver/Session.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace velarix::webdriver {

// What the browser is started with: its switches, in order, and the preferences written into
// the profile ("download.default_directory" and friends, dotted names).
struct ChromeOptions {
    QStringList arguments;
    QJsonObject prefs;
};

// Chrome: VELARIX_CHROME if set; on Windows the standard Google Chrome locations; elsewhere
// google-chrome, google-chrome-stable, chromium, chromium-browser on PATH.
// Throws LaunchError with a Spanish text naming what is missing and how to install it.
QString find_chrome();
// ChromeDriver: VELARIX_CHROMEDRIVER if set; beside the Velarix executable; on PATH; one fetched
// earlier for the installed Chrome (DriverFetch.h).
QString find_chromedriver();

// The versions of a browser and a driver as they report them ("156.0.8078.149"); empty when one
// cannot be read. Chrome's is read from its install folder on Windows (running it would open a
// window), from "--version" elsewhere; ChromeDriver's from "--version". Each run is bounded.
struct BrowserVersions {
    QString chrome;
    QString driver;
};
BrowserVersions read_versions(const QString& chrome_path, const QString& driver_path);

// "156.0.8078.149" -> 156; -1 when the text holds no version.
int major_version(const QString& version);
// What a program prints for "--version" (no console window), within the limit (by default the
// program's 5 s); empty when it prints nothing in time.
QString version_output(const QString& program, std::optional<std::chrono::milliseconds> limit = {});
// The first dotted version number in a program's "--version" text, or empty.
QString version_in(const QString& text);

// One Spanish line naming both versions and how to get the matching driver when the major
// versions differ; empty when they match or either is unknown (the start then tells).
QString version_mismatch_text(const BrowserVersions& v);

// Starts Chrome as a separate, visible process with the options (plus a loopback-only
// remote-debugging port), writes the preferences into {user-data-dir}/Default/Preferences,
// starts ChromeDriver on a free loopback port with its log inside the profile folder, and
// attaches a session to the running Chrome. quit() on the result ends the session, closes that
// Chrome and stops that ChromeDriver. Blocks; any failure throws (LaunchError, WebDriverError).
std::shared_ptr<Session> start_chrome(const ChromeOptions& options);

// What a profile keeps that another could use once its browser has ended: ChromeDriver's log is
// emptied (the file stays, as its path on the driver's command line tells our driver from others)
// and Chrome's cookie stores are removed, the portal's session among them. start_chrome does it
// before the launch, and quit() once the processes have ended. Never for a profile in use.
void clear_profile_traces(const QString& profile);

// Chromium refuses to start as root without --no-sandbox; start_chrome adds it only then.
bool running_as_root();

// Writes `prefs` (dotted names expanded into nested objects) into {profile_dir}/Default/Preferences,
// keeping every key already there that is not set here; an unreadable file is replaced.
// Throws LaunchError when the file cannot be written.
void write_chrome_preferences(const QString& profile_dir, const QJsonObject& prefs);

class WebDriverTestAccess;

// Switches appended after the product's own; only the tests set them (the machine has no network).
class ExtraChromeArguments {
public:
    static QStringList get();

private:
    friend class WebDriverTestAccess;
    static void set(const QStringList& args);
};

} // namespace velarix::webdriver
