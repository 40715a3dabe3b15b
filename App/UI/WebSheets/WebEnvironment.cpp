#include "App/UI/WebSheets/WebEnvironment.hpp"

#include <dlfcn.h>

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrlQuery>

#include "App/Core/SystemLog.hpp"
#include "App/UI/WebSheets/ProxyForwarder.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"

namespace nimbra::web {

WebEnvironment& WebEnvironment::instance() {
    static WebEnvironment* environment = new WebEnvironment;
    return *environment;
}

void WebEnvironment::install(WebServices services) {
    services_ = std::move(services);
}

QString WebEnvironment::storagePath() const {
    if (!services_.storagePath.isEmpty()) return services_.storagePath;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/eu.nimbra-vpn.mac/web");
}

bool WebEnvironment::prepare() {
    if (prepared_) return forwarder_ != nullptr;
    prepared_ = true;
    // While some open page goes through the service tunnel, every connection does: the engine
    // has one proxy, and a page opened later without the tunnel must not take it away.
    auto forwarder = std::make_unique<ProxyForwarder>([this]() -> std::optional<net::LocalProxy> {
        vpn::ServicePages* pages = services_.pages;
        if (!pages || pages->inUse() == 0) return std::nullopt;
        return pages->port();
    });
    if (!forwarder->listen()) {
        core::systemLog("[NimbraWeb] proxy: cannot listen; pages go direct");
        return false;
    }
    forwarder_ = std::move(forwarder);
    // Loopback too, so that no address escapes the forwarder's choice.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags += "--proxy-server=http://127.0.0.1:" + QByteArray::number(forwarder_->port()) +
             " --proxy-bypass-list=<-loopback>";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return true;
}

quint16 WebEnvironment::proxyPort() const {
    return forwarder_ ? forwarder_->port() : 0;
}

void WebEnvironment::adoptProfile(QObject* profile) {
    if (!profile_) profile_ = profile;
}

bool WebEnvironment::openOutside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const bool allowed = (scheme == QLatin1String("https") && !url.host().isEmpty()) ||
                         (scheme == QLatin1String("mailto") && !url.path().isEmpty());
    if (!allowed) {
        core::systemLog("[NimbraWeb] outside link refused: scheme " + scheme.toStdString());
        return false;
    }
    QUrl out = url;
    if (scheme == QLatin1String("mailto")) {
        // Only the recipients, subject and body: a page must not add headers such as "attach"
        // that some mail programs obey.
        out = QUrl();
        out.setScheme(QStringLiteral("mailto"));
        out.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
        const QUrlQuery given(url);
        QUrlQuery kept;
        for (const QString& name : {QStringLiteral("subject"), QStringLiteral("body")}) {
            if (given.hasQueryItem(name)) {
                kept.addQueryItem(name, given.queryItemValue(name, QUrl::FullyEncoded));
            }
        }
        if (!kept.isEmpty()) out.setQuery(kept);
    }
    return services_.openUrl ? services_.openUrl(out) : QDesktopServices::openUrl(out);
}

void WebEnvironment::appLog(std::string_view line) const {
    if (services_.appLog) services_.appLog(line);
}

void WebEnvironment::removeStorageFolders(bool withCookies) const {
    QDir dir(storagePath());
    for (const char* name :
         {"Local Storage", "Session Storage", "IndexedDB", "databases", "WebStorage"}) {
        QDir(dir.filePath(QLatin1String(name))).removeRecursively();
    }
    if (withCookies) {
        dir.remove(QStringLiteral("Cookies"));
        dir.remove(QStringLiteral("Cookies-journal"));
    }
}

void WebEnvironment::clearWebSession() {
    if (!profile_) {
        removeStorageFolders(true);
        return;
    }
    // The engine's libraries are not linked (they would load with the first frame); its QML
    // module has loaded them by now, and the cookie store is reached by its exported names.
    using CookieStoreOf = QObject* (*)(const QObject*);
    using DeleteAll = void (*)(QObject*);
    const auto cookieStoreOf = reinterpret_cast<CookieStoreOf>(
        dlsym(RTLD_DEFAULT, "_ZNK21QQuickWebEngineProfile11cookieStoreEv"));
    const auto deleteAll = reinterpret_cast<DeleteAll>(
        dlsym(RTLD_DEFAULT, "_ZN21QWebEngineCookieStore16deleteAllCookiesEv"));
    QObject* store = cookieStoreOf ? cookieStoreOf(profile_.data()) : nullptr;
    if (store && deleteAll) {
        deleteAll(store);
    } else {
        core::systemLog("[NimbraWeb] clear session: the cookie store cannot be reached");
    }
    removeStorageFolders(false);
}

}  // namespace nimbra::web
