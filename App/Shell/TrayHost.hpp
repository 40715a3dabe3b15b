#pragma once

#include <chrono>
#include <functional>

class QDBusConnection;
class QObject;

namespace nimbra::shell {

// Asks the desktop's StatusNotifier watcher on `bus` whether a tray host is registered, without
// blocking and starting no watcher: Qt asks this once per process and keeps the answer, so a panel
// that registers its host later is only seen by asking ourselves first. `answer` gets the result
// on the event loop, unless `context` is gone by then; at once (not yet) when there is no bus. No
// watcher, no answer within `timeout`, or an answer that is not a boolean: not yet.
void askStatusNotifierHost(const QDBusConnection& bus, QObject* context,
                           std::function<void(bool registered)> answer,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(200));

}  // namespace nimbra::shell
