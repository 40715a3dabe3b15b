#pragma once

#include <string>

#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

// An in-application notice derived from the subscription, with its read state.
struct AppNotification {
    std::string id;
    std::string titleKey;
    core::Clock::TimePoint date;  // stored as seconds since 2001
    bool read = false;

    static AppNotification decode(const Json& json);
    Json encode() const;
    bool operator==(const AppNotification&) const = default;
};

}  // namespace nimbra::data
