#pragma once

#include "webdriver/Chrome.h"
#include "webdriver/DevToolsInput.h"
#include "webdriver/DriverFetch.h"

#include <string>

namespace velarix::webdriver {

// What the tests may set inside the automation client.
class WebDriverTestAccess {
public:
    // Switches after the product's own (the machine has no network).
    static void set_extra_chrome_arguments(const QStringList& args) { ExtraChromeArguments::set(args); }
    // Another index of driver builds; empty restores the public one.
    static void set_driver_index_url(const QString& url) { DriverIndex::set_url(url); }
    // Another path for a tab's DevTools socket, which the browser then refuses.
    static void set_devtools_path_prefix(const std::string& prefix) { DevToolsInput::set_path_prefix(prefix); }
};

} // namespace velarix::webdriver
