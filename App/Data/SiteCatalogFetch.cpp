/*
 * Runs throttled catalogue fetches that callers share. A caller joins the running fetch or starts
 * one, then waits a limited time on its completion, while the fetch runs detached, hands a 200
 * body to the catalogue and sets the next allowed time.
 */
#include "App/Data/SiteCatalogFetch.hpp"

#include <string>
#include <utility>

#include "App/Data/SiteCatalog.hpp"

namespace nimbra::data {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallerWait = 6s;
constexpr auto kForcedSpacing = 60s;
constexpr auto kAfterNotFound = 21600s;
constexpr auto kAfterCatalogue = 1800s;
constexpr auto kAfterFailure = 300s;

}  // namespace

SiteCatalogFetch::SiteCatalogFetch(SiteCatalog& catalog, core::Clock& clock, Fetcher fetcher)
    : catalog_(catalog), clock_(clock), fetcher_(std::move(fetcher)) {}

SiteCatalogFetch::~SiteCatalogFetch() {
    // Goes before the cancel: a fetch resumed by it must find its weak pointer expired and leave
    // this object alone.
    gates_.reset();
    gone_.cancel();
}

QCoro::Task<> SiteCatalogFetch::refresh(bool force) {
    const auto fetch = start(force);
    if (!fetch) co_return;
    auto waiting = fetch->wait(clock_, kCallerWait);
    co_await waiting;
}

std::optional<SiteCatalogFetch::Done> SiteCatalogFetch::start(bool force) {
    Gates& gates = *gates_;
    if (gates.inFlight) return gates.inFlight;
    const auto now = clock_.now();
    if (now < gates.notFoundUntil) return std::nullopt;
    if (force) {
        // Force skips nextAllowed but not the 404 gate. After a failure begun at 0 s, a forced
        // call is refused at 59 s and passes at 60 s, an ordinary one at 300 s.
        if (gates.lastAttempt && now - *gates.lastAttempt < kForcedSpacing) return std::nullopt;
    } else if (now < gates.nextAllowed) {
        return std::nullopt;
    }
    gates.lastAttempt = now;
    const Done done;
    // Set before the call, since the coroutine starts at once and may reach record(), which clears
    // it, before returning.
    gates.inFlight = done;
    // Runs on by itself: no caller's wait ends it.
    fetchAndApply(this, gates_, fetcher_, gone_, done, now);
    return done;
}

QCoro::Task<> SiteCatalogFetch::fetchAndApply(SiteCatalogFetch* self, std::weak_ptr<Gates> alive,
                                              Fetcher fetcher, core::CancelToken cancel, Done done,
                                              core::Clock::TimePoint startedAt) {
    auto fetching = fetcher(cancel);
    const std::optional<Reply> reply = co_await fetching;
    if (alive.lock()) {
        std::optional<int> status;
        bool parsed = false;
        if (reply) {
            status = reply->status;
            if (reply->status == 200) {
                parsed =
                    self->catalog_
                        .adoptBody(std::string_view(reply->body.constData(),
                                                    static_cast<std::size_t>(reply->body.size())))
                        .has_value();
            }
        }
        self->record(status, parsed, startedAt);
    }
    // Set even when the object is gone, so that waiters are released.
    done.set(true);
}

// Spacing counts from the start of the fetch. A 200 with an unusable body counts as a failure.
void SiteCatalogFetch::record(std::optional<int> status, bool parsed,
                              core::Clock::TimePoint startedAt) {
    Gates& gates = *gates_;
    gates.inFlight.reset();
    if (status == 404) {
        gates.notFoundUntil = startedAt + kAfterNotFound;
        gates.nextAllowed = gates.notFoundUntil;
    } else if (parsed) {
        gates.nextAllowed = startedAt + kAfterCatalogue;
    } else {
        gates.nextAllowed = startedAt + kAfterFailure;
    }
}

}  // namespace nimbra::data
