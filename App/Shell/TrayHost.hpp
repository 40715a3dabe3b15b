#pragma once

#include <chrono>

class QDBusConnection;

namespace nimbra::shell {

// Whether the desktop's StatusNotifier watcher on `bus` says a tray host is registered. Asked
// directly, within `timeout`, and starting no watcher: Qt asks this once per process and keeps the
// answer, so a panel that registers its host later is only seen by asking ourselves first. No bus,
// no watcher or no answer in time: not yet.
bool statusNotifierHostRegistered(
    const QDBusConnection& bus, std::chrono::milliseconds timeout = std::chrono::milliseconds(200));

}  // namespace nimbra::shell
