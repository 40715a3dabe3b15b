#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Qt/Clock.hpp"
#include "Shared/Qt/GroupFolder.hpp"

namespace nimbra::shared {

// Everything the application and the widget process exchange, kept in the group folder: the
// application publishes a snapshot and two lists, the widget leaves one command in a single slot.
// Each value is one file holding a compact JSON document, keys sorted, so the same value always
// has the same bytes; dates are seconds since 2001-01-01 00:00:00 UTC. A new command file is the
// widget's notice to the application, which watches the folder and also polls it.
class WidgetShare {
public:
    static constexpr std::string_view snapshotKey = "widget_snapshot";
    static constexpr std::string_view locationsKey = "widget_locations";
    static constexpr std::string_view dnsKey = "widget_dns";
    static constexpr std::string_view commandKey = "widget_command";
    // The widget's own; the application never touches it.
    static constexpr std::string_view pinnedLocationsKey = "widget_pinned_locations";

    // A command is carried out only within this age. Beyond a small skew between the writer's
    // clock and ours, a date in the future is not trusted.
    static constexpr core::Clock::Duration maxCommandAge = std::chrono::seconds(60);
    static constexpr core::Clock::Duration maxCommandSkew = std::chrono::seconds(5);

    struct Account {
        std::string planLabel;
        std::string planValue;
        std::string devicesLabel;
        std::string devicesValue;
        bool devicesOverLimit = false;
        // A trial plan's share of its traffic quota used, 0 to 1.
        std::optional<double> trafficFraction;

        static Account decode(const data::Json& json);
        data::Json encode() const;
        bool operator==(const Account&) const = default;
    };

    struct Snapshot {
        // Connected or being connected.
        bool connected = false;
        // When the connection came up; absent while connecting.
        std::optional<core::Clock::TimePoint> since;
        // The chosen server; both absent for Automatic or a server the subscription lacks.
        std::optional<std::string> serverName;
        std::optional<std::string> protocolName;
        bool killSwitch = false;
        bool autoConnect = false;
        bool signedIn = false;
        std::string language = "en";
        std::optional<Account> account;

        static Snapshot decode(const data::Json& json);
        data::Json encode() const;
        bool operator==(const Snapshot&) const = default;
    };

    struct Location {
        std::string id;
        std::string name;
        std::optional<std::string> protocolName;

        static Location decode(const data::Json& json);
        data::Json encode() const;
        bool operator==(const Location&) const = default;
    };

    struct Dns {
        std::string id;
        std::string title;
        std::string subtitle;

        static Dns decode(const data::Json& json);
        data::Json encode() const;
        bool operator==(const Dns&) const = default;
    };

    struct Command {
        enum class Action { connect, disconnect, switchLocation };

        // 36-character UUID text.
        std::string id;
        core::Clock::TimePoint issuedAt;
        Action action = Action::connect;
        // A location id, or "auto" for Automatic.
        std::optional<std::string> location;
        std::optional<bool> killSwitch;
        std::optional<std::string> dnsId;
        std::optional<bool> portHopping;

        // A fresh random id, issued now.
        static Command make(Action action, const core::Clock& clock = core::Clock::system());

        static Command decode(const data::Json& json);
        data::Json encode() const;
        bool operator==(const Command&) const = default;
    };

    static const char* actionName(Command::Action action);
    static std::string randomId();
    static bool isUuid(std::string_view text);

    explicit WidgetShare(GroupFolder folder, const core::Clock& clock = core::Clock::system());
    // The user's group folder.
    static WidgetShare standard();

    const GroupFolder& folder() const { return folder_; }

    // Stores the value unless the same bytes are stored already; true when something was stored.
    // False when the folder is refused or the value cannot be encoded.
    template <class T>
    bool write(const T& value, std::string_view key) const {
        const auto bytes = data::encodeJsonText(value);
        return bytes && writeBytes(*bytes, key);
    }

    // The value stored under `key`, absent when there is none or it does not decode.
    template <class T>
    std::optional<T> read(std::string_view key) const {
        const auto bytes = defaults_.data(key);
        if (!bytes) return std::nullopt;
        return data::decodeJsonText<T>(*bytes);
    }

    // The waiting command, removed from its slot; absent when there is none, when it does not
    // decode (it then stays until overwritten) or when it is too old or too far ahead (removed
    // all the same).
    std::optional<Command> takeCommand() const;

    // The widget's side: puts the command in the slot, replacing one not yet taken.
    bool send(const Command& command) const;

private:
    bool writeBytes(const std::string& bytes, std::string_view key) const;

    GroupFolder folder_;
    GroupDefaults defaults_;
    const core::Clock& clock_;
};

}  // namespace nimbra::shared
