#pragma once

#include <optional>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "App/State/AccountRefresh.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/CompetingVpnWatch.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/UI/HomeRules.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

class AppServices;

// The home screen's connect control, server capsule, badges and status block: what QML draws,
// worked out from the state object and the screen's own flags (the refused tap, the 2-second fill
// hold, the moment the connected effects started). Colours come as colours
// with an opacity beside them. Main thread only.
//
// The screen calls appeared() each time it is shown and disappeared() when it goes: local state
// starts afresh on each showing, and the start-up refresh, the competing-VPN watch and the
// elapsed-time tick run only in between.
class HomeViewModel : public QObject {
    Q_OBJECT
    // The status row.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(bool showsDots READ showsDots NOTIFY changed)
    // The connect control.
    Q_PROPERTY(QColor ringColor READ ringColor NOTIFY changed)
    Q_PROPERTY(QColor buttonBorderColor READ buttonBorderColor NOTIFY changed)
    Q_PROPERTY(double buttonBorderOpacity READ buttonBorderOpacity NOTIFY changed)
    Q_PROPERTY(double buttonBorderWidth READ buttonBorderWidth NOTIFY changed)
    Q_PROPERTY(QColor errorGlowColor READ errorGlowColor NOTIFY changed)
    Q_PROPERTY(double errorGlowOpacity READ errorGlowOpacity NOTIFY changed)
    Q_PROPERTY(double errorGlowRadius READ errorGlowRadius NOTIFY changed)
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)
    Q_PROPERTY(QString connectA11yLabel READ connectA11yLabel NOTIFY changed)
    // Disabled while the tunnel is being stopped (not during a server switch).
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    // The button shakes while true.
    Q_PROPERTY(bool denied READ denied NOTIFY changed)
    Q_PROPERTY(bool fillHold READ fillHold NOTIFY changed)
    // The connected effects run every frame, and the elapsed time and address show, only while
    // this is true.
    Q_PROPERTY(bool detailsVisible READ detailsVisible NOTIFY changed)
    Q_PROPERTY(bool effectsMounted READ effectsMounted NOTIFY changed)
    Q_PROPERTY(bool switching READ switching NOTIFY changed)
    // Where the progress arc stands now; arcMove() says how it gets there.
    Q_PROPERTY(double arcTarget READ arcTarget NOTIFY changed)
    // The server capsule.
    Q_PROPERTY(bool serverAutomatic READ serverAutomatic NOTIFY changed)
    Q_PROPERTY(QString serverTitle READ serverTitle NOTIFY changed)
    Q_PROPERTY(QString serverSubtitle READ serverSubtitle NOTIFY changed)
    // Empty for the automatic choice: the flag draws its fallback.
    Q_PROPERTY(QString serverCountry READ serverCountry NOTIFY changed)
    Q_PROPERTY(QString serverFlagUrl READ serverFlagUrl NOTIFY changed)
    Q_PROPERTY(QString capsuleA11yLabel READ capsuleA11yLabel NOTIFY changed)
    Q_PROPERTY(bool showsPortHoppingButton READ showsPortHoppingButton NOTIFY changed)
    // The badges.
    Q_PROPERTY(bool showsKillSwitchBadge READ showsKillSwitchBadge NOTIFY changed)
    Q_PROPERTY(bool showsSplitBadge READ showsSplitBadge NOTIFY changed)
    Q_PROPERTY(QString splitBadgeLabel READ splitBadgeLabel NOTIFY changed)
    Q_PROPERTY(QString splitBadgeA11yLabel READ splitBadgeA11yLabel NOTIFY changed)
    Q_PROPERTY(QString splitBadgeTooltip READ splitBadgeTooltip NOTIFY changed)
    // The two lines under the status, shown while detailsVisible; the time ticks once a second.
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString elapsedA11yLabel READ elapsedA11yLabel NOTIFY changed)
    Q_PROPERTY(QString addressText READ addressText NOTIFY changed)
    Q_PROPERTY(QString addressA11yLabel READ addressA11yLabel NOTIFY changed)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        vpn::VpnManager& vpn;
        AccountStore& account;
        AccountRefresh& refresh;
        TunnelHealth& health;
        ConnectionController& connection;
        CompetingVpnWatch& competingVpn;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(), s.account, s.refresh, s.health, s.connection, s.competingVpn};
        }
    };

    // QML reads only enumerators that begin with a capital letter.
    enum class ArcMotion { Instant, EaseIn, Fill, EaseOut };
    Q_ENUM(ArcMotion)

    HomeViewModel(Parts parts, AppServices& services, QObject* parent = nullptr);
    ~HomeViewModel() override;

    // The moment as the rules see it.
    HomeState state() const;
    bool shown() const { return shown_; }
    std::optional<core::Clock::TimePoint> effectsStart() const { return fxStart_; }

    QString statusText() const;
    QColor statusColor() const;
    bool showsDots() const;
    QColor ringColor() const;
    QColor buttonBorderColor() const;
    double buttonBorderOpacity() const;
    double buttonBorderWidth() const;
    QColor errorGlowColor() const;
    double errorGlowOpacity() const;
    double errorGlowRadius() const;
    QColor iconColor() const;
    QString connectA11yLabel() const;
    bool buttonEnabled() const;
    bool denied() const { return denied_; }
    bool fillHold() const { return fillHold_; }
    bool detailsVisible() const;
    bool effectsMounted() const;
    bool switching() const;
    double arcTarget() const { return arcTarget_; }
    bool serverAutomatic() const { return capsule_.automatic; }
    QString serverTitle() const { return QString::fromStdString(capsule_.title); }
    QString serverSubtitle() const { return QString::fromStdString(capsule_.subtitle); }
    QString serverCountry() const { return QString::fromStdString(capsule_.country); }
    QString serverFlagUrl() const { return QString::fromStdString(capsule_.flagUrl); }
    QString capsuleA11yLabel() const { return QString::fromStdString(capsule_.a11yLabel); }
    bool showsPortHoppingButton() const;
    bool showsKillSwitchBadge() const { return killSwitch_; }
    bool showsSplitBadge() const { return split_.shown; }
    QString splitBadgeLabel() const { return QString::fromStdString(split_.label); }
    QString splitBadgeA11yLabel() const { return QString::fromStdString(split_.a11yLabel); }
    QString splitBadgeTooltip() const { return QString::fromStdString(split_.tooltip); }
    QString elapsedText() const { return elapsed_; }
    QString elapsedA11yLabel() const;
    QString addressText() const { return QString::fromStdString(address_.text); }
    QString addressA11yLabel() const { return QString::fromStdString(address_.a11yLabel); }

    // One frame of the connect control at the clock's present moment (home::RingFrame).
    home::RingFrame frame() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // The connect button: stops an active tunnel (a connect attempt too), refuses while a gate
    // or used-up traffic forbids connecting, else connects from disconnected or failed.
    Q_INVOKABLE void tapConnect();
    // frame() for QML: elapsed, buttonScale, arcOpacity, arcScale, glowAlpha, glowSpread,
    // auraElapsed, waveElapsed, wavePeriod, echoElapsed, echoPeriod, effectsOpacity,
    // idleGlowOpacity, breathingGlowOpacity, arcLayerOpacity, effectsMounted, spinning.
    Q_INVOKABLE QVariantMap ringStack() const;

signals:
    void changed();
    // The progress arc is to move to `target` with this motion over `ms` milliseconds.
    void arcMove(double target, nimbra::app::HomeViewModel::ArcMotion motion, int ms);

private:
    void update();
    void holdFill(vpn::Connection::State state);
    void moveArc(double target, home::ArcAnimation animation);
    void syncTick();
    void checkCompeting();

    Parts parts_;
    AppServices& services_;
    core::Clock& clock_;

    bool shown_ = false;
    // Counts the showings, so a refused tap's reset acts only within its own.
    int showing_ = 0;
    bool denied_ = false;
    bool fillHold_ = false;
    std::optional<core::Clock::TimerId> holdTimer_;
    std::optional<core::Clock::TimerId> tickTimer_;
    std::optional<core::Clock::TimePoint> fxStart_;
    std::optional<core::Clock::TimerId> watchTimer_;
    double arcTarget_ = 0;

    // What the last update saw, for the reactions to changes.
    vpn::Connection::State lastState_;
    bool lastSwitching_ = false;
    bool lastDetails_ = false;

    home::Capsule capsule_;
    home::SplitBadge split_;
    home::AddressLine address_;
    bool killSwitch_ = false;
    QString elapsed_;
};

}  // namespace nimbra::app
