#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "App/Update/UpdateEngine.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class AppLog;
class Endpoints;
class SiteCatalog;
}  // namespace nimbra::data

namespace nimbra::update {

// The update engine's delegate: picks the feed of an account site, repeats a failed scheduled
// check once on the other site, and reports found versions to the updater. Main thread only.
class UpdaterBridge final : public QObject, public UpdateEngine::Delegate {
    Q_OBJECT

public:
    struct Services {
        const data::Endpoints& endpoints;
        const data::SiteCatalog& catalog;
        data::AppLog& log;
        core::Clock& clock;
    };

    // The pause between looks at whether the engine is idle, and how many looks it waits for.
    static constexpr core::Clock::Duration retryStep{250};
    static constexpr int retryAttempts = 20;

    explicit UpdaterBridge(Services services, QObject* parent = nullptr);
    ~UpdaterBridge() override;

    // A version, or nothing to clear the one known.
    std::function<void(std::optional<std::string>)> onAvailable;
    // The site whose feed the next check uses; empty: the current site.
    std::optional<std::string> feedSite;
    // The last failed scheduled check was already repeated on the other site.
    bool triedOtherSite = false;

    std::string feedUrl(UpdateEngine& engine) override;
    void cycleEnded(UpdateEngine& engine, UpdateEngine::CheckKind kind,
                    const std::optional<UpdateEngine::Error>& error) override;
    void foundUpdate(const AppcastItem& item) override;
    void foundNoUpdate() override;
    void userChose(UpdateEngine::Choice choice, const AppcastItem& item) override;
    // False: an offer a scheduled check finds goes to the application's own banner.
    bool showsScheduledUpdate(const AppcastItem& item) override;
    void willHandleUpdate(const AppcastItem& item, bool shown) override;

    // Starts a background check once the engine has no session, looking every retryStep, and
    // after retryAttempts + 1 looks at the latest.
    void retryWhenIdle(UpdateEngine& engine, int attempt);

private:
    void report(std::optional<std::string> version);

    Services services_;
    core::Clock::TimerId retryTimer_ = 0;
};

}  // namespace nimbra::update
