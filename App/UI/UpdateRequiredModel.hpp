#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/RemoteContent.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/Session.hpp"
#include "App/UI/WebSheetRequest.hpp"
#include "App/VPN/Connection.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

class AppServices;

// What the view that covers the window while an update is required shows and does: the
// connection pill, the message and versions line, which of its buttons show, the kill-switch
// action and where support opens. Main thread only.
class UpdateRequiredModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Pill pill READ pill NOTIFY changed)
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed)
    // The theme colour of the pill's dot by name ("warning", "tint"); empty without a pill.
    Q_PROPERTY(QColor pillColor READ pillColor NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // Empty when the version rule names no minimum.
    Q_PROPERTY(QString versionsText READ versionsText NOTIFY changed)
    Q_PROPERTY(bool showsDisconnect READ showsDisconnect NOTIFY changed)
    Q_PROPERTY(bool showsKillSwitch READ showsKillSwitch NOTIFY changed)
    // The support chat's sheet request (see WebSheetRequest::toVariant); empty when none is open.
    Q_PROPERTY(QVariantMap webSheet READ webSheetValue NOTIFY webSheetChanged)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        vpn::VpnManager& vpn;
        Session& session;
        ConnectionController& connection;
        const data::LocalizationProvider& texts;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(), s.session, s.connection, s.texts()};
        }
    };

    // QML reads only enumerators that begin with a capital letter.
    enum class Pill { None, KillSwitchHolding, VpnOn };
    Q_ENUM(Pill)

    static constexpr std::string_view killSwitchLogLine =
        "vpn: kill switch turned off from the update-required view";
    static constexpr std::string_view chatPath = "/support/chat?embed=1";

    // Holding traffic wins over a state that reads connected.
    static Pill pillFor(bool killSwitchHolding, vpn::Connection::State state);
    static QString pillTextFor(Pill pill, const data::LocalizationProvider& texts);
    static QColor pillColorFor(Pill pill);
    // The rule's own message, else the standard text.
    static QString messageFor(const std::optional<data::RemoteContent::VersionRule>& rule,
                              const data::LocalizationProvider& texts);
    // The running and the minimum version, only when the rule names a minimum.
    static QString versionsFor(const std::string& running,
                               const std::optional<data::RemoteContent::VersionRule>& rule,
                               const data::LocalizationProvider& texts);
    static bool showsKillSwitchFor(bool killSwitchSetting, bool killSwitchHolding);
    // The first support link, when the server gives one that is https with a host.
    static std::optional<QUrl> supportLink(
        const std::optional<std::vector<data::RemoteContent::Link>>& links);
    // The embedded chat page of a site's payment host; none when the base and the chat path do
    // not form an address a sheet can load (https with a host, or http on loopback).
    static std::optional<WebSheetRequest> chatSheet(const std::string& paymenterBase,
                                                    std::string id,
                                                    const data::LocalizationProvider& texts);

    // `runningVersion` is Constants::appVersion unless a test gives another.
    UpdateRequiredModel(Parts parts, AppServices& services,
                        std::function<std::string()> runningVersion = {},
                        QObject* parent = nullptr);
    ~UpdateRequiredModel() override;

    Pill pill() const;
    QString pillText() const { return pillTextFor(pill(), parts_.texts); }
    QColor pillColor() const { return pillColorFor(pill()); }
    QString message() const;
    QString versionsText() const;
    bool showsDisconnect() const;
    bool showsKillSwitch() const;
    const std::optional<WebSheetRequest>& webSheet() const { return webSheet_; }
    QVariantMap webSheetValue() const;

    // Logs its own line, turns the kill-switch setting off and disconnects.
    Q_INVOKABLE void turnOffKillSwitch();
    // A server support link opens in the browser (openExternally); else the signed-in site's
    // chat page is made reachable and then opens in the sheet.
    Q_INVOKABLE void openSupport();
    // The sheet's done action.
    Q_INVOKABLE void closeWebSheet();
    // The view is gone: its sheet goes with it, and a chat page still being prepared opens none.
    void discard();

signals:
    void changed();
    void webSheetChanged();
    // An https address for the default browser.
    void openExternally(const QUrl& url);

private:
    QCoro::Task<> openChat(std::uint64_t generation);
    void setWebSheet(std::optional<WebSheetRequest> request);

    Parts parts_;
    AppServices& services_;
    std::function<std::string()> runningVersion_;
    std::optional<WebSheetRequest> webSheet_;
    // Raised whenever the view goes, so a late chat page is dropped.
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::app
