/*
 * Repeats a failed scheduled update check on the other account site and passes found versions on
 * to onAvailable. The engine asks feedUrl() for an address and later calls cycleEnded(), which
 * either closes the matter or sets feedSite and triedOtherSite and hands over to retryWhenIdle().
 * The check started there comes back through the same two methods, and those two fields tell them
 * that it is the repeat.
 */
#include "App/Update/UpdaterBridge.hpp"

#include <QPointer>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Update/UpdateFeeds.hpp"

namespace nimbra::update {

using Code = UpdateEngine::Code;

UpdaterBridge::UpdaterBridge(Services services, QObject* parent)
    : QObject(parent), services_(services) {}

UpdaterBridge::~UpdaterBridge() {
    if (retryTimer_) services_.clock.stopTimer(retryTimer_);
}

std::string UpdaterBridge::feedUrl(UpdateEngine&) {
    return UpdateFeeds::url(services_.endpoints,
                            feedSite.value_or(services_.endpoints.currentSiteHint()));
}

void UpdaterBridge::cycleEnded(UpdateEngine& engine, UpdateEngine::CheckKind kind,
                               const std::optional<UpdateEngine::Error>& error) {
    // Read before the reset below: a repeat ran against feedSite, and the log must name that site.
    const std::string site = feedSite.value_or(services_.endpoints.currentSiteHint());
    feedSite.reset();
    if (!error || error->is(Code::noUpdate)) {
        triedOtherSite = false;
        return;
    }
    const bool feedFailed = error->is(Code::feedUnreachable) || error->is(Code::feedUnreadable) ||
                            error->is(Code::feedRefused);
    if (!feedFailed) {
        triedOtherSite = false;
        services_.log.write("update: check ended with " + error->domain + " " +
                            std::to_string(error->code));
        return;
    }
    const std::string code = std::to_string(error->code);
    // A second failure in a row ends here, so two dead feeds cannot send checks back and forth;
    // clearing the flag lets the next scheduled check have its own repeat.
    if (kind != UpdateEngine::CheckKind::scheduled || triedOtherSite) {
        triedOtherSite = false;
        services_.log.write("update: feed of the " + site + " site failed (" + code + ")");
        return;
    }
    triedOtherSite = true;
    const std::string other = UpdateFeeds::otherSite(services_.catalog, site);
    services_.log.write("update: feed of the " + site + " site failed (" + code +
                        ") — checking the " + other + " site");
    feedSite = other;
    retryWhenIdle(engine, 0);
}

void UpdaterBridge::retryWhenIdle(UpdateEngine& engine, int attempt) {
    // One timer at a time: overwriting the id of a pending one would leave it beyond the
    // destructor's reach.
    if (retryTimer_) services_.clock.stopTimer(retryTimer_);
    QPointer<UpdaterBridge> self(this);
    QPointer<UpdateEngine> target(&engine);
    retryTimer_ = services_.clock.startTimer(retryStep, [self, target, attempt] {
        if (!self) return;
        // The timer has fired, so its id is forgotten before retryWhenIdle() could try to stop it.
        self->retryTimer_ = 0;
        if (!target) return;
        // Attempts run from 0 to 20; the look with attempt 20 starts the check even if a session
        // is still in progress.
        if (target->sessionInProgress() && attempt < retryAttempts) {
            self->retryWhenIdle(*target, attempt + 1);
        } else {
            target->checkInBackground();
        }
    });
}

void UpdaterBridge::foundUpdate(const AppcastItem& item) {
    services_.log.write("update: version " + item.displayVersion + " is available");
    report(item.displayVersion);
}

void UpdaterBridge::foundNoUpdate() {
    report(std::nullopt);
}

void UpdaterBridge::userChose(UpdateEngine::Choice choice, const AppcastItem&) {
    // Other choices leave the reported version standing.
    if (choice == UpdateEngine::Choice::skip) report(std::nullopt);
}

bool UpdaterBridge::showsScheduledUpdate(const AppcastItem&) {
    return false;
}

void UpdaterBridge::willHandleUpdate(const AppcastItem& item, bool shown) {
    if (!shown) report(item.displayVersion);
}

void UpdaterBridge::report(std::optional<std::string> version) {
    if (onAvailable) onAvailable(std::move(version));
}

}  // namespace nimbra::update
