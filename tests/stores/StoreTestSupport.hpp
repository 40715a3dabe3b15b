#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/Data/Stores/SettingsStore.hpp"
#include "Shared/Qt/ManualClock.hpp"

namespace nimbra::data::test {

using ManualClock = core::ManualClock;

inline core::Clock::TimePoint at(std::int64_t unixMillis) {
    return core::Clock::TimePoint(std::chrono::milliseconds(unixMillis));
}

// A temporary directory holding one settings suite; everything is removed afterwards.
struct TempStores {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> defaults =
        std::make_unique<SettingsStore>(dir.filePath("defaults.conf"));
    MemorySecretStore secrets;

    std::filesystem::path path(const char* name) const { return dir.filePath(name).toStdString(); }
    // A second handle on the same file, as the next process would open it.
    SettingsStore reopened() const { return SettingsStore(dir.filePath("defaults.conf")); }
};

}  // namespace nimbra::data::test
