/*
 * Common ground for the update tests: a key-value store that counts writes, an installer that only
 * records what it is given, and a gtest fixture that joins them to the local service, a log and a
 * manual clock. A test scripts the service's answers with rules, runs the code under test, then
 * reads back requests, log lines, write counts and recorded packages. One settings store stands
 * behind the preferences, the catalog, the endpoints and the log, so a write that any of them
 * makes to it is counted in one place.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/Update/PackageInstaller.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/Updates.hpp"

namespace nimbra::update::test {

// Counts the writes of each key, so "written once" is seen even when a write repeats a value.
class CountingStore final : public data::KeyValueStore {
public:
    std::optional<std::string> data(std::string_view key) const override { return inner.data(key); }
    std::optional<std::string> string(std::string_view key) const override {
        return inner.string(key);
    }
    std::optional<double> doubleValue(std::string_view key) const override {
        return inner.doubleValue(key);
    }
    std::optional<std::int64_t> integer(std::string_view key) const override {
        return inner.integer(key);
    }
    std::optional<bool> boolean(std::string_view key) const override { return inner.boolean(key); }
    bool contains(std::string_view key) const override { return inner.contains(key); }
    void setData(std::string_view key, std::string_view bytes) override {
        // The count rises whatever the value is, so storing the same value twice gives 2. The copy
        // to std::string is needed because the map's operator[] takes its own key type and not a
        // string_view.
        ++writes[std::string(key)];
        inner.setData(key, bytes);
    }
    void setString(std::string_view key, std::string_view value) override {
        ++writes[std::string(key)];
        inner.setString(key, value);
    }
    void setDouble(std::string_view key, double value) override {
        ++writes[std::string(key)];
        inner.setDouble(key, value);
    }
    void setInteger(std::string_view key, std::int64_t value) override {
        ++writes[std::string(key)];
        inner.setInteger(key, value);
    }
    void setBool(std::string_view key, bool value) override {
        ++writes[std::string(key)];
        inner.setBool(key, value);
    }
    void remove(std::string_view key) override {
        // A removal counts as a write too, even when the key was absent: setString followed by
        // remove leaves the count at 2.
        ++writes[std::string(key)];
        inner.remove(key);
    }

    // Public so that a test can prepare values here directly without raising the counts.
    data::InMemoryKeyValueStore inner;
    std::map<std::string, int> writes;
};

// Records the packages handed on; never runs anything.
class RecordingInstaller final : public PackageInstaller {
public:
    QCoro::Task<bool> install(QString verifiedPackage) override {
        paths.push_back(verifiedPackage);
        // The path is recorded before the outcome is chosen, so an install set to fail still
        // leaves its package in paths.
        co_return succeeds;
    }
    std::vector<QString> paths;
    bool succeeds = true;
};

// The local service, the stores the update driver reads, a log and a manual clock.
class UpdateTest : public nimbra::test::LocalServiceTest {
protected:
    static constexpr const char* feedPath = "/updates/macos/appcast.xml";

    static void script(std::vector<devservice::Rule> rules) {
        service->setRules(std::move(rules), false);
    }
    static devservice::Rule answer(std::string role, std::string path, int status,
                                   std::optional<std::string> body = std::nullopt) {
        devservice::Rule rule;
        rule.role = std::move(role);
        rule.path = std::move(path);
        rule.status = status;
        rule.body = std::move(body);
        return rule;
    }
    static std::size_t feedRequests(const std::string& role) {
        std::size_t count = 0;
        // The comparison adds 1 for the exact feed path and 0 for any other path the same role
        // asked for.
        for (const auto& request : service->requests(role)) count += request.path == feedPath;
        return count;
    }
    // The log's lines that speak of updates, without their time stamps.
    std::vector<std::string> updateLines() {
        std::vector<std::string> out;
        for (const std::string& line : log.lines()) {
            // Cuts at the first marker and keeps the marker itself, so "<stamp> update: ready"
            // becomes "update: ready".
            const auto at = line.find("update: ");
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }

    // Members are built in the order written, and later ones take earlier ones: settings must
    // precede preferences, catalog, endpoints and log, and clock, temp and secrets must precede
    // log. Destruction runs in reverse, so the log goes before the folder its file lies in.
    core::ManualClock clock;
    std::shared_ptr<CountingStore> settings = std::make_shared<CountingStore>();
    app::AppSettings preferences{settings};
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service->addresses()};
    nimbra::test::TempDir temp;
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, *settings, temp.path / "app-log.enc", clock};
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
};

}  // namespace nimbra::update::test
