#pragma once

#include <vector>

#include "App/UserNotifications.hpp"

namespace nimbra::test {

// Keeps every notification posted, in order; answers with `accept`.
class RecordingNotifications final : public app::UserNotifications {
public:
    QCoro::Task<bool> post(app::UserNotification notification) override {
        posted.push_back(std::move(notification));
        co_return accept;
    }

    std::vector<app::UserNotification> posted;
    bool accept = true;
};

}  // namespace nimbra::test
