#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QObject>

#include "App/Core/CancelToken.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/NoticeCentre.hpp"
#include "App/State/TunnelHealth.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

class AppServices;

// When the account is fetched again: the three poll loops, the refresh on coming to the
// foreground, the whole refresh the user asks for, and the application configuration.
class AccountRefresh : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // What a fresh application configuration hands on, in this order, after the endpoints
        // and the service tunnels: the remote content (the reply's content entries), the update
        // gate, and the language packs (awaited). The first two go to the services' remote
        // content and update gate when left empty.
        std::function<void(const std::map<std::string, data::Json>& content)> replaceRemoteContent;
        std::function<void()> evaluateUpdateGate;
        std::function<QCoro::Task<>()> refreshLanguagePacks;
    };
    struct Services {
        AppServices& app;
        RootState& root;
        Session& session;
        AccountStore& account;
        NoticeCentre& notices;
        TunnelHealth& health;
        const data::LocalizationProvider& texts;
    };

    AccountRefresh(Services services, Hooks hooks, QObject* parent = nullptr);
    ~AccountRefresh() override;

    bool revalidating() const { return revalidating_; }
    void setRevalidating(bool value);
    bool refreshing() const { return refreshing_; }

    // The three loops ("subscription", "balance", "app_config"), each sleeping first; a second
    // call restarts them.
    void startPolling();
    void stopPolling();
    // The subscription period, shortened as a limited trial's traffic runs out.
    std::int64_t trafficAwarePollSeconds(std::int64_t base) const;
    // A loop's next sleep in seconds, and its configured value (at most 0: the action is off).
    struct PollSchedule {
        std::int64_t configured;
        std::int64_t period;
        bool operator==(const PollSchedule&) const = default;
    };
    PollSchedule pollSchedule(std::string_view key, std::int64_t defaultSec) const;
    // The main window came to the foreground: the tunnel watch runs again while connected, and
    // the account is refreshed at most once a minute while online.
    void onForeground();

    QCoro::Task<> refreshAll();
    // The user asked for a refresh; a second one while it runs is dropped.
    QCoro::Task<> refreshAllInteractive();
    void startRefreshAllInteractive();
    QCoro::Task<> refreshAppConfig();

signals:
    void changed();
    void revalidatingChanged();
    void refreshingChanged();

private:
    void setRefreshing(bool value);
    // One poll loop: sleeps its period, then acts when its configured value allows.
    QCoro::Task<> pollLoop(std::string key, std::int64_t defaultSec, core::CancelToken cancel,
                           std::function<QCoro::Task<>()> action);
    // The loop's value under "polling" in the stored configuration, else `defaultSec`.
    std::int64_t configuredPollSeconds(std::string_view key, std::int64_t defaultSec) const;
    QCoro::Task<> foregroundRefresh();

    AppServices& app_;
    RootState& root_;
    Session& session_;
    AccountStore& account_;
    NoticeCentre& notices_;
    TunnelHealth& health_;
    const data::LocalizationProvider& texts_;
    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool revalidating_ = false;
    bool refreshing_ = false;
    std::vector<core::CancelToken> pollTasks_;
    core::Clock::TimePoint lastForegroundRefresh_ = core::Clock::TimePoint::min();
};

}  // namespace nimbra::app
