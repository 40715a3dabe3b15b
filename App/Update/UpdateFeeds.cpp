/*
 * Builds the feed address of an account site and probes which site answers. reachableSite() tries
 * the current site first and asks the other one only when that fails, so two failing probes take
 * their time-outs in turn. It uses services_ again after waiting, so this object must outlive a
 * running call.
 */
#include "App/Update/UpdateFeeds.hpp"

#include <QString>
#include <QUrl>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Net/Session.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Update/Appcast.hpp"

namespace nimbra::update {

namespace {
constexpr std::chrono::milliseconds kProbeTime{4000};
}

UpdateFeeds::UpdateFeeds(Services services)
    : services_(services),
      session_(net::Session::direct(services_.clock, net::Timeouts{kProbeTime, kProbeTime})) {}

std::string UpdateFeeds::url(const data::Endpoints& endpoints, std::string_view site) {
    // A base ending in one or more slashes gives the same address as one without.
    std::string base = endpoints.paymenterBase(site);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/updates/macos/appcast.xml";
}

std::string UpdateFeeds::otherSite(const data::SiteCatalog& catalog, std::string_view site) {
    if (site == "eu") return "ru";
    if (site == "ru") return "eu";
    const auto found = catalog.find(site);
    // A site missing from the catalogue also ends up with "eu".
    return found && found->profile == "ru" ? "ru" : "eu";
}

QCoro::Task<bool> UpdateFeeds::answers(std::string site) {
    const QUrl address(QString::fromStdString(url(services_.endpoints, site)), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()) co_return false;
    net::Request request;
    request.url = address;
    // Only the head is looked at, but a feed larger than a check takes does not answer either.
    request.maxBodyBytes = maxFeedBytes;
    // This copy keeps the session alive while the request is under way.
    const auto session = session_;
    auto sending = session->send(std::move(request));
    const net::Result result = co_await std::move(sending);
    if (!result || result.response().status != 200) co_return false;
    // A 200 alone is not enough: an HTML error page sent with that status has no "<rss" near its
    // start and counts as no answer.
    const QString head = QString::fromUtf8(result.response().body.left(1024));
    co_return head.contains(QLatin1String("<rss"), Qt::CaseSensitive);
}

QCoro::Task<std::optional<std::string>> UpdateFeeds::reachableSite() {
    const std::string site = services_.endpoints.currentSiteHint();
    auto probing = answers(site);
    if (co_await std::move(probing)) co_return site;
    const std::string other = otherSite(services_.catalog, site);
    auto probingOther = answers(other);
    if (co_await std::move(probingOther)) {
        services_.log.write("update: " + site + " feed unreachable — using the " + other + " site");
        co_return other;
    }
    services_.log.write("update: feeds of both sites are unreachable");
    co_return std::nullopt;
}

}  // namespace nimbra::update
