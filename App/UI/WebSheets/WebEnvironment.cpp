#include "App/UI/WebSheets/WebEnvironment.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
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

namespace {

// The profile's folder name: written by this program, read back from the storage folder.
bool profileNameIsOurs(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^p-[0-9a-f]{16}$"));
    return form.match(name).hasMatch();
}

}  // namespace

void WebEnvironment::install(WebServices services) {
    services_ = std::move(services);
    profileName_.clear();
}

QString WebEnvironment::storagePath() const {
    if (!services_.storagePath.isEmpty()) return services_.storagePath;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/eu.nimbra-vpn.mac/web");
}

QString WebEnvironment::profilesFolder() const {
    return storagePath() + QStringLiteral("/profiles");
}

QString WebEnvironment::profileName() {
    if (!profileName_.isEmpty()) return profileName_;
    QFile file(storagePath() + QStringLiteral("/profile"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(file.read(64)).trimmed();
        if (profileNameIsOurs(name)) profileName_ = name;
    }
    if (profileName_.isEmpty()) {
        profileName_ =
            QStringLiteral("p-") + QString::number(QRandomGenerator::system()->generate64(), 16)
                                       .rightJustified(16, QLatin1Char('0'));
        QDir().mkpath(storagePath());
        QSaveFile out(file.fileName());
        if (!out.open(QIODevice::WriteOnly) || out.write(profileName_.toUtf8()) < 0 ||
            !out.commit()) {
            core::systemLog("[NimbraWeb] profile: its name cannot be kept");
        }
    }
    return profileName_;
}

QString WebEnvironment::profileFolder() {
    return profilesFolder() + QLatin1Char('/') + profileName();
}

QString WebEnvironment::profileCacheFolder() {
    return profileFolder() + QStringLiteral("/cache");
}

void WebEnvironment::removeEarlierLayout() {
    const QDir folder(storagePath());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name == QLatin1String("profile") || name == QLatin1String("profiles")) continue;
        // A link goes itself, never what it points at.
        const bool removed = entry.isDir() && !entry.isSymLink()
                                 ? QDir(entry.filePath()).removeRecursively()
                                 : QFile::remove(entry.filePath());
        if (!removed) core::systemLog("[NimbraWeb] profile: earlier data cannot be removed");
    }
}

bool WebEnvironment::prepare() {
    if (prepared_) return forwarder_ != nullptr;
    prepared_ = true;
    // What the last run left behind, before the engine opens anything.
    removeEarlierLayout();
    removeUnusedProfiles();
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

void WebEnvironment::adoptProfile(QObject* profile, QObject* cookies) {
    if (profile_) return;
    profile_ = profile;
    cookies_ = cookies;
}

void WebEnvironment::holdProfile(QObject* profile) {
    if (profile) ++pages_[profile];
}

void WebEnvironment::releaseProfile(QObject* profile) {
    const auto it = pages_.find(profile);
    if (it == pages_.end()) return;
    if (--*it > 0) return;
    pages_.erase(it);
    if (profile != profile_.data() && retired_.contains(profile)) {
        // Its view goes with the same deletion as the page: the profile after it.
        profile->deleteLater();
    }
}

QString WebEnvironment::enginePluginFolder() {
    const QString programs = QCoreApplication::applicationDirPath();
    const QDir installed(programs + QStringLiteral("/" NIMBRA_WEB_QML_FROM_BIN));
    if (installed.exists(QStringLiteral("Nimbra/WebEngine/qmldir"))) {
        return installed.canonicalPath();
    }
    // The build tree's copy only for programs of that tree: an installed program never loads
    // code from a folder it was merely built in.
    const QString build = QDir(QStringLiteral(NIMBRA_BUILD_DIR)).canonicalPath();
    const QString program = QDir(programs).canonicalPath();
    if (!build.isEmpty() && program.startsWith(build + QLatin1Char('/'))) {
        return build + QStringLiteral("/qml");
    }
    return {};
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

void WebEnvironment::removeUnusedProfiles() {
    QStringList inUse{profileName()};
    retired_.removeIf([](const QPointer<QObject>& p) { return p.isNull(); });
    for (const QPointer<QObject>& profile : std::as_const(retired_)) {
        inUse << profile->property("storageName").toString();
    }
    if (profile_) inUse << profile_->property("storageName").toString();
    // Only our own profile folders go: never through a link, never another name.
    if (QFileInfo(profilesFolder()).isSymLink()) return;
    const QDir folder(profilesFolder());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (inUse.contains(name) || !profileNameIsOurs(name)) continue;
        if (entry.isSymLink())
            QFile::remove(entry.filePath());
        else if (entry.isDir())
            QDir(entry.filePath()).removeRecursively();
    }
}

void WebEnvironment::clearWebSession() {
    if (QObject* old = profile_.data()) {
        // Pages still open on it see no cookies from now on; its storage goes with its folder.
        bool deleted = false;
        if (!cookies_ ||
            !QMetaObject::invokeMethod(cookies_.data(), "deleteAll", Q_RETURN_ARG(bool, deleted),
                                       Q_ARG(QObject*, old)) ||
            !deleted) {
            core::systemLog("[NimbraWeb] clear session: the cookie store cannot be reached");
        }
        profile_.clear();
        retired_.append(old);
        QObject::connect(old, &QObject::destroyed, this, [this] {
            retired_.removeIf([](const QPointer<QObject>& p) { return p.isNull(); });
            removeUnusedProfiles();
        });
        if (!pages_.contains(old)) old->deleteLater();
    }
    // A new name: the next page makes a profile on an empty folder.
    profileName_.clear();
    QFile::remove(storagePath() + QStringLiteral("/profile"));
    profileName();
    removeUnusedProfiles();
}

}  // namespace nimbra::web
