#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Core/Completion.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

class SiteCatalog;

// Fetches the backend's site catalogue and hands it to SiteCatalog: one fetch at a time, shared by
// every caller, throttled after successes and failures, and waited for at most 6 s. Main thread
// only. A fetch still running when the object goes is cancelled and applies nothing.
class SiteCatalogFetch {
public:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    // GET "/sites" on the backend's versioned base: any answer's status and body, or nothing when
    // no route gave one. Ends early when the token is cancelled.
    using Fetcher = std::function<QCoro::Task<std::optional<Reply>>(core::CancelToken)>;

    SiteCatalogFetch(SiteCatalog& catalog, core::Clock& clock, Fetcher fetcher);
    ~SiteCatalogFetch();
    SiteCatalogFetch(const SiteCatalogFetch&) = delete;
    SiteCatalogFetch& operator=(const SiteCatalogFetch&) = delete;

    // Starts a fetch when the gates allow one, or joins the running one; returns when it ends or
    // after 6 s, whichever comes first. The fetch goes on when the caller stops waiting.
    QCoro::Task<> refresh(bool force);

private:
    using Done = core::Completion<bool>;
    struct Gates {
        std::optional<Done> inFlight;
        core::Clock::TimePoint nextAllowed = core::Clock::TimePoint::min();
        core::Clock::TimePoint notFoundUntil = core::Clock::TimePoint::min();
        std::optional<core::Clock::TimePoint> lastAttempt;
    };

    std::optional<Done> start(bool force);
    static QCoro::Task<> fetchAndApply(SiteCatalogFetch* self, std::weak_ptr<Gates> alive,
                                       Fetcher fetcher, core::CancelToken cancel, Done done,
                                       core::Clock::TimePoint startedAt);
    void record(std::optional<int> status, bool parsed, core::Clock::TimePoint startedAt);

    SiteCatalog& catalog_;
    core::Clock& clock_;
    Fetcher fetcher_;
    std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
    core::CancelToken gone_;
};

}  // namespace nimbra::data
