#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <QHash>
#include <QList>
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

    // The profile's storage: a folder of its own below the storage path, named anew at each
    // clearing, since the running engine keeps the storage of a profile it has opened. Made on
    // first use and kept across runs. Its disk cache is a folder inside it, so that a new profile
    // starts with no page of the one before and the cache goes with its profile.
    QString profileName();
    QString profileFolder();
    QString profileCacheFolder();

    // The engine once kept its data right in the storage folder, where nothing reads it now:
    // removes everything there but the profile's name and the profiles' folder. Done by
    // prepare(), before the engine opens anything.
    void removeEarlierLayout();

    // The profile a page made for the current name, and the engine's cookie access
    // (Nimbra.WebEngine's ProfileCookies) that came with it; the session is cleared through them
    // from then on.
    Q_INVOKABLE void adoptProfile(QObject* profile, QObject* cookies);
    QObject* profile() const { return profile_.data(); }
    // A page shows `profile` until it releases it: a profile the clearing left behind lives
    // until its last page goes, and its folder is removed then.
    void holdProfile(QObject* profile);
    void releaseProfile(QObject* profile);

    // Hands `url` to the desktop when it is https with a host or mailto; anything else is
    // refused with a log line. Whether it was handed over.
    bool openOutside(const QUrl& url);

    void appLog(std::string_view line) const;

    // Removes the site session: cookies, local and session storage, IndexedDB, WebSQL and the
    // cache of the profile. Pages from now on get a new, empty profile folder; a page still
    // open keeps the old profile, whose cookies are deleted through its cookie store at once and
    // whose folder, cache and all, goes with its last page.
    void clearWebSession();

    // The folder to add to a QML engine's import paths for Nimbra.WebEngine; empty when none
    // is found.
    static QString enginePluginFolder();

private:
    WebEnvironment() = default;
    QString profilesFolder() const;
    // Removes the folder of every profile but the current one and those still shown.
    void removeUnusedProfiles();

    WebServices services_;
    std::unique_ptr<ProxyForwarder> forwarder_;
    bool prepared_ = false;
    QPointer<QObject> profile_;
    QPointer<QObject> cookies_;
    QString profileName_;
    // Pages per profile object; the profiles left behind by a clearing until they are deleted.
    QHash<QObject*, int> pages_;
    QList<QPointer<QObject>> retired_;
};

}  // namespace nimbra::web
