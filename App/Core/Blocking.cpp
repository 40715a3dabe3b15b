#include "App/Core/Blocking.hpp"

namespace nimbra::core {

QThreadPool& blockingPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        // Every daemon request may wait its whole time-out; several run side by side.
        made->setMaxThreadCount(16);
        made->setExpiryTimeout(30000);
        return made;
    }();
    return *pool;
}

}  // namespace nimbra::core
