#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace nimbra::vpn {
class ServicePages;
}

namespace nimbra::web {

class ProxyForwarder;

// What the embedded pages use of the application. The shell installs the real ones; without
// them pages go direct, "web: " lines go nowhere and outside links go to the desktop.
struct WebServices {
    // The service tunnel's proxy for pages of a site that needs it; none: always direct.
    vpn::ServicePages* pages = nullptr;
    // The application log ("web: " lines).
    std::function<void(std::string_view)> appLog;
    // The desktop's handler for an address (QDesktopServices::openUrl unless given).
    std::function<bool(const QUrl&)> openUrl;
    // The profile's folder; empty: "web" in the application's data folder.
    QString storagePath;
};

// The web host of the whole process: the one proxy forwarder the engine is pointed at, the one
// persistent profile's folder, the checked opener, and the session clearing. The engine itself
// is started only by the first page (the QML behind a Loader); nothing here links it. Main
// thread only.
class WebEnvironment : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString storagePath READ storagePath CONSTANT)

public:
    static WebEnvironment& instance();

    void install(WebServices services);
    const WebServices& services() const { return services_; }
    QString storagePath() const;

    // Once, before the engine starts: the forwarder listens and the engine's command line points
    // at it. False when the forwarder cannot listen (pages then go direct).
    Q_INVOKABLE bool prepare();
    quint16 proxyPort() const;

    // The profile the first page made; its session is cleared through it from then on.
    Q_INVOKABLE void adoptProfile(QObject* profile);
    QObject* profile() const { return profile_.data(); }
    bool engineStarted() const { return !profile_.isNull(); }

    // Hands `url` to the desktop when it is https with a host or mailto; anything else is
    // refused with a log line. Whether it was handed over.
    bool openOutside(const QUrl& url);

    void appLog(std::string_view line) const;

    // Removes the site session: cookies, local and session storage, IndexedDB and WebSQL of the
    // profile; the cache stays. Before the engine runs, from its folder; while it runs, the
    // cookies through its cookie store and the storage folders, whose copies the running engine
    // still holds until it ends.
    void clearWebSession();

private:
    WebEnvironment() = default;
    void removeStorageFolders(bool withCookies) const;

    WebServices services_;
    std::unique_ptr<ProxyForwarder> forwarder_;
    bool prepared_ = false;
    QPointer<QObject> profile_;
};

}  // namespace nimbra::web
