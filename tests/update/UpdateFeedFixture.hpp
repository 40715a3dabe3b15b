#pragma once

#include <memory>
#include <string>

#include "App/Update/AppUpdater.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/update/UpdateFixture.hpp"

namespace nimbra::update::test {

// An update driver against the local service's feed, with the stores of UpdateTest.
class AppUpdaterFixture : public UpdateTest {
protected:
    // `running`: the version the application says it is, below what the feed offers by default.
    std::unique_ptr<AppUpdater> make(std::string running = "0.1.18") {
        return std::make_unique<AppUpdater>(AppUpdater::Services{
            .clock = clock,
            .settings = settings,
            .preferences = preferences,
            .endpoints = endpoints,
            .catalog = catalog,
            .log = log,
            .installer = installer,
            .appVersion = [running] { return running; },
            .keys = compiledInKeys(),
            .allowLoopbackHttp = true,
            .downloads = temp.path / "downloads",
        });
    }
    // Lets the running work finish (nothing waits on the manual clock afterwards).
    static void drain(AppUpdater& updater) {
        ASSERT_TRUE(nimbra::test::pumpUntil([&] { return !updater.busy(); }));
        core::ManualClock::settle();
    }
};

}  // namespace nimbra::update::test
