/*
 * Posts a queued call to the application object, which must exist by then.
 */
#include "App/Core/Completion.hpp"

#include <QCoreApplication>

namespace nimbra::core::detail {

void resumeLater(std::coroutine_handle<> handle) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace nimbra::core::detail
