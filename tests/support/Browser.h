#pragma once

#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include <QString>

#include <memory>

namespace velarix::test {

// Switches that keep Chromium quiet and quick on a machine without network (set through the
// launch's test hook, so the product's own switch list stays as it ships).
void use_test_chrome_switches();

// A real, visible Chromium with the product's download preferences pointed at `download_dir`,
// on a profile in the test's private temporary folder. quit() (or dropping the last reference)
// closes it.
std::shared_ptr<webdriver::Session> start_test_browser(const QString& download_dir, bool safe_browsing = true);

// One browser that a suite's tests share, downloading into a folder of a test folder of its own:
// start() in initTestCase, empty_downloads() in init, quit() in cleanupTestCase.
class SharedTestBrowser {
public:
    // `folder`: the download folder's name inside the test folder. `session` is null when the
    // browser did not start.
    void start(const QString& folder);
    void quit();
    // An empty download folder for the next test.
    void empty_downloads() const;

    std::shared_ptr<webdriver::Session> session;
    QString downloads;

private:
    std::unique_ptr<TestEnv> m_env;
};

// The profile folder start_test_browser() uses (inside the current TMPDIR).
QString test_profile_dir();

// Kills (SIGKILL) the main Chrome process or the ChromeDriver of start_test_browser(), found by
// the profile folder on their command lines, as a crash would end them. The number killed.
int kill_test_chrome();
int kill_test_chromedriver();
// Stops (SIGSTOP) or resumes (SIGCONT) the Chrome on that profile folder with every process under
// it: a browser frozen whole, as a machine that stalls leaves it. The number signalled.
int freeze_chrome(const QString& profile, bool frozen);
// The same for the Chrome of start_test_browser().
inline int freeze_test_chrome(bool frozen)
{
    return freeze_chrome(test_profile_dir(), frozen);
}

} // namespace velarix::test
