#pragma once

#include "core/Pacing.h"
#include "download/Filing.h"
#include "support/DownloadHarness.h"
#include "support/TestEnv.h"

#include <functional>
#include <memory>

namespace velarix::test {

// What each download suite sets up once: its own folders, its pace, and one browser that its
// tests share; every test starts from an empty destination tree. A test that ends the browser
// takes it with take_browser(), and the next test gets a new one.
struct DownloadSuite {
    using Factory = std::function<std::unique_ptr<DownloadHarness>()>;

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<DownloadHarness> h;
    Factory make = [] { return std::make_unique<DownloadHarness>(); };

    // scale: the pace of the suite's waits; 0 leaves it to each test.
    void start(double scale = 0, Factory factory = {})
    {
        env = std::make_unique<TestEnv>();
        if (scale > 0)
            core::Pacing::set_scale(scale);
        if (factory)
            make = std::move(factory);
    }
    void next_test()
    {
        clear_dest_base();
        if (!h)
            h = make();
    }
    std::unique_ptr<DownloadHarness> take_browser() { return std::move(h); }
    void finish()
    {
        h.reset();
        env.reset();
    }
};

} // namespace velarix::test
