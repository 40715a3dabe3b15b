#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "App/Data/Formats/InternetDateTime.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/RemoteStrings.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

// The server's remote content (links, version rule, text overrides, banners, feature switches)
// from the last application configuration, kept in the settings so it applies from the next
// start before any request. Typed values are parsed afresh on each read, in the language of that
// moment. Server content never raises errors: a faulty member or element is ignored on its own.
//
// Reads and replace() are safe from any thread (the content is read under a lock and parsed
// outside it); changed() is always sent on the object's (main) thread, after the new content is
// in place. dismissBanner() and the views' reads run on the main thread.
class RemoteContent : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view storedKey = "remote_content";
    static constexpr std::string_view dismissedKey = "banners_dismissed";

    struct Link {
        std::string id;
        std::string placement;  // "support" or "legal"
        std::string url;        // https with a host
        std::string title;
        std::optional<std::string> subtitle;

        bool operator==(const Link&) const = default;
    };

    struct Banner {
        enum class Kind { info, promo, warning };
        struct Action {
            enum class Type { url, tariffs, update, none };
            Type type = Type::none;
            std::string url;  // only for Type::url

            bool operator==(const Action& other) const {
                return type == other.type && (type != Type::url || url == other.url);
            }
        };

        std::string id;
        Kind kind = Kind::info;
        std::int64_t priority = 0;
        std::string title;
        std::optional<std::string> text;
        Action action;
        std::optional<std::string> actionLabel;
        std::optional<Instant> startsAt;
        std::optional<Instant> endsAt;
        std::string plan = "any";  // "free", "paid" or "any"
        bool dismissible = true;

        bool operator==(const Banner&) const = default;
    };

    struct VersionRule {
        std::optional<std::string> min;
        std::optional<std::string> recommended;
        std::optional<std::string> message;

        bool operator==(const VersionRule&) const = default;
    };

    // Starts from the stored content (empty when it is missing or unreadable) and puts its text
    // overrides and switches in force. Texts are picked in "en" until setCurrentLanguage().
    RemoteContent(KeyValueStore& settings, core::Clock& clock, QObject* parent = nullptr);

    // The interface language texts are picked in; set once at start, before other threads read.
    void setCurrentLanguage(std::function<std::string()> code);

    // Adopts the members of kRemoteContentKeys (a null one counts as absent) and drops the rest;
    // a member missing here is removed, from the stored copy too. Dismissals of banners no
    // longer in the content are forgotten.
    void replace(const std::map<std::string, Json>& content);

    // Absent when the content has no "links" list (not the same as an empty one).
    std::optional<std::vector<Link>> links() const;
    std::optional<std::vector<Link>> links(std::string_view placement) const;
    std::vector<Banner> banners() const;
    // The banner to show: in its time window, for "any" or the given plan, not dismissed; the
    // highest priority, the earliest of equals.
    std::optional<Banner> currentBanner(std::string_view plan, core::Clock::TimePoint now) const;
    std::optional<Banner> currentBanner(std::string_view plan) const;
    void dismissBanner(std::string_view id);
    std::optional<VersionRule> versionRule() const;

    const RemoteStrings& strings() const { return strings_; }
    const RemoteFeatures& features() const { return features_; }

    // The text of a per-language object for the interface code: the code, its server form, that
    // form's primary subtag (not for "zh-TW"), then "en"; trimmed, without "<" or ">".
    static std::optional<std::string> text(const Json& value, std::string_view code);
    // The server's form of an interface language code ("zh-Hant" → "zh-TW", "nb" → "no" …).
    static std::string serverCode(std::string_view code);
    // Trimmed; absent when empty or holding "<" or ">".
    static std::optional<std::string> safe(std::optional<std::string_view> text);
    // A text that is an https URL with a host, cleaned; else absent.
    static std::optional<std::string> httpsURL(const Json& value);
    // Dotted versions compared part by part as integers, missing parts as 0 ("1.9" < "1.10",
    // "1.2" == "1.2.0"); a part that is no integer counts as 0.
    static bool isVersion(std::string_view a, std::string_view lowerThan);
    // The boolean members of the "features" object; absent when it is no object.
    static std::optional<std::map<std::string, bool>> parseFeatures(const Json& features);

signals:
    void changed();

private:
    Json value(std::string_view member) const;
    void rebuild();
    std::vector<std::string> dismissed() const;
    // Stores the dismissals of the banners `banners` still has; the others are forgotten.
    void storeDismissed(std::vector<std::string> ids, const Json& banners);
    std::string language() const { return currentLanguage_(); }

    KeyValueStore& settings_;
    core::Clock& clock_;
    std::function<std::string()> currentLanguage_;
    mutable std::mutex mutex_;
    std::map<std::string, Json, std::less<>> raw_;
    RemoteStrings strings_;
    RemoteFeatures features_;
};

}  // namespace nimbra::data
