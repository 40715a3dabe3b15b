/*
 * Sorts a link by scheme and host, then acts on the result. A browser link leaves during the call,
 * while an in-app link waits in a detached coroutine and comes back as a signal. The payment base
 * is looked up again at each open, for the site signed in at that moment.
 */
#include "App/UI/LinkOpening.hpp"

#include <QPointer>

#include "App/AppServices.hpp"

namespace nimbra::app {

LinkDecision decideLink(const QString& link, const QString& paymentBase) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    const QUrl base(paymentBase, QUrl::StrictMode);
    const bool paymentHost = base.isValid() && !base.host().isEmpty() && base.host() == url.host();
    return {paymentHost ? LinkTarget::InApp : LinkTarget::Browser, url, url.host()};
}

LinkOpener::LinkOpener(Parts parts, AppServices& services,
                       std::function<void(const QUrl&)> openInBrowser, QObject* parent)
    : QObject(parent),
      parts_(parts),
      services_(services),
      openInBrowser_(std::move(openInBrowser)) {}

LinkTarget LinkOpener::open(const QString& link) {
    const std::string site = parts_.session.site().id;
    const auto decision =
        decideLink(link, QString::fromStdString(services_.endpoints.paymenterBase(site)));
    if (decision.target == LinkTarget::Browser && openInBrowser_) openInBrowser_(decision.url);
    if (decision.target == LinkTarget::InApp)
        services_.detach(prepareAndRequest(site, decision.url, decision.host));
    return decision.target;
}

QCoro::Task<> LinkOpener::prepareAndRequest(std::string site, QUrl url, QString host) {
    // The opener can be destroyed during the await. The arguments are taken by value, so the
    // coroutine owns them, and this guard then drops the late signal.
    QPointer<LinkOpener> self(this);
    auto preparing = services_.tunnelRoute.preparePages(std::move(site));
    co_await preparing;
    if (self) emit webPageRequested(url, host);
}

}  // namespace nimbra::app
