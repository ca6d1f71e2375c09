#pragma once

#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include <QString>

#include <memory>

namespace velarix::test {

// One browser and one page server for a whole test program: starting Chromium is the slow part.
struct PortalFixture {
    TestEnv env;
    PageServer pages;
    std::shared_ptr<webdriver::Session> browser;

    PortalFixture()
        : browser(start_test_browser(env.root() + QStringLiteral("/downloads")))
    {
    }
    ~PortalFixture()
    {
        if (browser)
            browser->quit();
    }

    // Serves `body` as an HTML page at `path` and opens it.
    void show(const QString& path, const QString& html)
    {
        pages.add(path, "text/html; charset=utf-8", html.toUtf8());
        browser->navigate(pages.url(path));
    }
};

} // namespace velarix::test
