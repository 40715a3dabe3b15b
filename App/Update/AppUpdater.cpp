/*
 * Drives the update engine for the screens and mirrors its state in properties that signal only
 * real changes. A user's check first looks for a site whose feed answers, hands it to the bridge
 * and then starts the engine's check. The available version travels back from the bridge through a
 * queued call. Coroutines and queued calls can outlast this object, so each tests whether it still
 * exists before touching it.
 */
#include "App/Update/AppUpdater.hpp"

#include <QMetaObject>
#include <QPointer>

#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::update {

bool servesLocally() {
    return data::ServiceAddresses::current() != data::ServiceAddresses::production();
}

AppUpdater::AppUpdater(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      bridge_(std::make_unique<UpdaterBridge>(UpdaterBridge::Services{
          services_.endpoints, services_.catalog, services_.log, services_.clock})),
      feeds_(UpdateFeeds::Services{services_.endpoints, services_.catalog, services_.log,
                                   services_.clock}) {
    QPointer<AppUpdater> self(this);
    bridge_->onAvailable = [self](std::optional<std::string> version) {
        if (!self) return;
        // Delivered on the main thread, after the report that carried it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, version = std::move(version)] {
                if (self) self->setAvailableVersion(version);
            },
            Qt::QueuedConnection);
    };
    // The engine keeps a reference to the bridge, so the bridge is made earlier. Its member is
    // also declared earlier, which destroys it after the engine.
    engine_ = std::make_unique<UpdateEngine>(UpdateEngine::Services{
        .clock = services_.clock,
        .settings = services_.settings,
        .preferences = services_.preferences,
        .delegate = *bridge_,
        .installer = services_.installer,
        .appVersion = services_.appVersion,
        .keys = services_.keys,
        .allowLoopbackHttp = services_.allowLoopbackHttp,
        .downloads = services_.downloads,
        .log = [&log = services_.log](const std::string& line) { log.write(line); },
    });
    engine_->start();
    automaticallyChecks_ = engine_->automaticallyChecks();
    // The value is read back from the engine, so setAutomaticallyChecks() finds nothing to write
    // and only refreshes the mirror and signals.
    connect(&services_.preferences, &app::AppSettings::automaticUpdateChecksChanged, this,
            [this] { setAutomaticallyChecks(engine_->automaticallyChecks()); });
    setCanCheck(engine_->canCheck());
    connect(engine_.get(), &UpdateEngine::canCheckChanged, this,
            [this](bool can) { setCanCheck(can); });
}

AppUpdater::~AppUpdater() {
    *alive_ = false;
}

QString AppUpdater::availableVersionText() const {
    return availableVersion_ ? QString::fromStdString(*availableVersion_) : QString();
}

void AppUpdater::setAutomaticallyChecks(bool on) {
    if (engine_->automaticallyChecks() != on) engine_->setAutomaticallyChecks(on);
    // If the write above already came back through the preferences' signal, the mirror is up to
    // date and no second signal follows.
    if (automaticallyChecks_ == on) return;
    automaticallyChecks_ = on;
    emit automaticallyChecksChanged();
}

void AppUpdater::checkForUpdates() {
    // Stays set until the site is picked: of two quick requests, the second ends here and the
    // first goes on to the engine.
    if (probing_) return;
    probing_ = true;
    // Started here and left running; it looks at `alive` before touching this object again.
    [](AppUpdater* self, std::shared_ptr<bool> alive,
       std::shared_ptr<int> running) -> QCoro::Task<> {
        // Everything needed arrives as a parameter, because parameters live in the coroutine
        // frame, whereas captures would be gone with the temporary lambda after the first
        // suspension.
        ++*running;
        auto picking = self->feeds_.reachableSite();
        const auto site = co_await std::move(picking);
        // Counted down before the test of `alive`, so the shared count returns to its earlier
        // value even when the updater is gone.
        --*running;
        if (!*alive) co_return;
        // The site must be in place before the engine's check starts below.
        self->bridge_->feedSite = site;
        self->probing_ = false;
        self->engine_->checkForUpdates();
    }(this, alive_, running_);
}

void AppUpdater::setAvailableVersion(std::optional<std::string> version) {
    if (availableVersion_ == version) return;
    availableVersion_ = std::move(version);
    emit availableVersionChanged();
}

void AppUpdater::setCanCheck(bool can) {
    if (canCheckForUpdates_ == can) return;
    canCheckForUpdates_ = can;
    emit canCheckForUpdatesChanged();
}

}  // namespace nimbra::update
