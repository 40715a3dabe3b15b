#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "App/Update/UpdateEngine.hpp"
#include "App/Update/UpdateFeeds.hpp"
#include "App/Update/UpdaterBridge.hpp"

namespace nimbra::update {

// The one update driver the screens read: whether a check can start, the newer version known,
// whether checks run on their own; and the check the user asks for. The engine is made and
// started in the constructor, so scheduled checks run from then on. The shell turns the engine's
// offer, no-update and failure signals into dialogs. Main thread only; one per application.
class AppUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString availableVersion READ availableVersionText NOTIFY availableVersionChanged)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY
                   automaticallyChecksChanged)

public:
    struct Services {
        core::Clock& clock;
        std::shared_ptr<data::KeyValueStore> settings;
        app::AppSettings& preferences;
        const data::Endpoints& endpoints;
        const data::SiteCatalog& catalog;
        data::AppLog& log;
        // Null: pkexec and apt-get.
        std::shared_ptr<PackageInstaller> installer = nullptr;
        // Constants::appVersion unless a test gives another.
        std::function<std::string()> appVersion = {};
        std::vector<PublicKey> keys = compiledInKeys();
        // Plain http to loopback is accepted only for the local service (NIMBRA_SERVICE).
        bool allowLoopbackHttp = false;
        std::filesystem::path downloads = {};
    };

    explicit AppUpdater(Services services, QObject* parent = nullptr);
    ~AppUpdater() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    QString availableVersionText() const;
    bool automaticallyChecks() const { return automaticallyChecks_; }
    // Writes the setting only when it differs; a change made elsewhere shows here too.
    void setAutomaticallyChecks(bool on);

    // Picks a site whose feed answers, then starts the user's check; a request while one is
    // picking its site is dropped. Returns at once.
    Q_INVOKABLE void checkForUpdates();
    bool probing() const { return probing_; }
    // Whether the site pick still runs (tests wait for it).
    bool busy() const { return *running_ > 0 || engine_->busy(); }

    UpdaterBridge& bridge() { return *bridge_; }
    UpdateEngine& engine() { return *engine_; }

signals:
    void canCheckForUpdatesChanged();
    void availableVersionChanged();
    void automaticallyChecksChanged();

private:
    void setAvailableVersion(std::optional<std::string> version);
    void setCanCheck(bool can);

    Services services_;
    bool canCheckForUpdates_ = false;
    std::optional<std::string> availableVersion_;
    bool automaticallyChecks_ = true;
    std::unique_ptr<UpdaterBridge> bridge_;
    std::unique_ptr<UpdateEngine> engine_;
    UpdateFeeds feeds_;
    bool probing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

// Whether this run's feed may be the local service's loopback http: NIMBRA_SERVICE redirected the
// built-in addresses.
bool servesLocally();

}  // namespace nimbra::update
