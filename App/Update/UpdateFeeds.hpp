#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::net {
class Session;
}

namespace nimbra::data {
class AppLog;
class Endpoints;
class SiteCatalog;
}  // namespace nimbra::data

namespace nimbra::update {

// Each account site publishes its update feed under its payment base address; this finds the one
// that answers. Main thread only.
class UpdateFeeds {
public:
    struct Services {
        const data::Endpoints& endpoints;
        const data::SiteCatalog& catalog;
        data::AppLog& log;
        core::Clock& clock;
    };

    explicit UpdateFeeds(Services services);

    // The site's payment base without trailing "/", followed by "/updates/macos/appcast.xml".
    static std::string url(const data::Endpoints& endpoints, std::string_view site);
    // "eu" and "ru" swap; another site falls back to "ru" when the catalogue gives it the "ru"
    // profile, else to "eu".
    static std::string otherSite(const data::SiteCatalog& catalog, std::string_view site);

    // The current site when its feed answers, else the other site when its feed does (logged),
    // else nothing (logged). The two probes run one after the other.
    QCoro::Task<std::optional<std::string>> reachableSite();

private:
    // A GET of the feed within 4 s answered 200 with "<rss" in the body's first 1024 bytes.
    // Logs nothing.
    QCoro::Task<bool> answers(std::string site);

    Services services_;
    std::shared_ptr<net::Session> session_;
};

}  // namespace nimbra::update
