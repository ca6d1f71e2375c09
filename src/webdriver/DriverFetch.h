#pragma once

#include "core/LogCallback.h"

#include <QString>

#include <functional>

namespace velarix::webdriver {

// The public Chrome for Testing index: every known version with a download per platform.
inline constexpr const char* CHROMEDRIVER_INDEX_URL =
    "https://googlechromelabs.github.io/chrome-for-testing/known-good-versions-with-downloads.json";

// Where fetched drivers are kept: {LOCALAPPDATA}\Velarix\chromedriver on Windows, elsewhere
// {the user's cache folder}/Velarix/chromedriver. One folder per driver version.
QString driver_cache_dir();

// The platform's name in the index ("win64", "linux64", "mac-arm64"...).
QString driver_platform();

// "156.0.7000.1" from the browser's version resource (Windows) or its --version; empty if unknown.
QString chrome_version(const QString& chrome_path);

// The driver's file name on this platform ("chromedriver.exe" on Windows).
QString driver_file_name();

// A cached driver of that major version, or empty.
QString cached_chromedriver(int major);

// A driver for the installed Chrome: the cached one, else fetched from the index into the cache,
// unpacked, checked to run and to report Chrome's major version, then kept. `cancelled` is asked
// during the download. Throws LaunchError with a Spanish text that says how to install ChromeDriver
// by hand; a failure leaves nothing half-written in the cache.
QString fetch_chromedriver(const QString& chrome_path, const core::LogCallback& log,
                           const std::function<bool()>& cancelled = {});

// The Spanish text that ends a failed fetch: what went wrong and how to install ChromeDriver by hand.
QString fetch_failure_text(const QString& what, const QString& chrome_version);

class WebDriverTestAccess;

// The address of the public index of ChromeDriver builds; tests serve another on 127.0.0.1.
class DriverIndex {
public:
    static QString url();

private:
    friend class WebDriverTestAccess;
    // Empty restores the public one.
    static void set_url(const QString& url);
};

} // namespace velarix::webdriver
