#pragma once

#include <memory>

#include <QCoreApplication>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "DaemonHarness.hpp"

namespace nimbra::test {

inline void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "vpn_integration_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The application's process-wide stores, in memory, for one test: nothing reaches the user's
// keyring or files, and all of it is uninstalled when the test ends, also after a failed assertion.
class InMemoryAppStores {
public:
    InMemoryAppStores() {
        ensureApp();
        data::setStandardDefaults(defaults_);
        data::AppLog::install(
            std::make_shared<data::AppLog>(secrets_, *defaults_, logDir_.path / "app-log.enc"));
        vpn::ControlBypass::useSecretStore(std::make_shared<data::MemorySecretStore>());
    }
    ~InMemoryAppStores() {
        vpn::ControlBypass::useSecretStore(nullptr);
        data::AppLog::install(nullptr);
        data::setStandardDefaults(nullptr);
    }
    InMemoryAppStores(const InMemoryAppStores&) = delete;
    InMemoryAppStores& operator=(const InMemoryAppStores&) = delete;

private:
    data::MemorySecretStore secrets_;
    std::shared_ptr<data::InMemoryKeyValueStore> defaults_ =
        std::make_shared<data::InMemoryKeyValueStore>();
    TempDir logDir_;
};

}  // namespace nimbra::test
