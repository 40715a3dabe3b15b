/*
 * Runs update cycles as coroutines, one at a time. begin() claims the session, runCycle() fetches
 * and parses the feed and then either ends the cycle or leaves an offer in shown_, and choose()
 * picks it up from there, with install() downloading, checking and handing over the package. The
 * session stays claimed until end() releases it, also while an offer waits for its answer.
 * Coroutines can outlive the engine, so each member coroutine holds its own copy of alive_ and
 * tests it after waiting, before it touches a member again. Nothing is checked or scheduled before
 * start().
 */
#include "App/Update/UpdateEngine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QFile>
#include <QNetworkRequest>
#include <QStandardPaths>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Net/Session.hpp"
#include "App/Update/DebianPackage.hpp"
#include "Shared/Base/PrivatePath.hpp"

namespace nimbra::update {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// fetch() reads the total from the session, so a change here also moves the deadline that all
// redirects of one download share.
constexpr net::Timeouts kFeedTimeouts{milliseconds(15000), milliseconds(60000)};
constexpr net::Timeouts kPackageTimeouts{milliseconds(30000), milliseconds(30 * 60 * 1000)};

UpdateEngine::Error failure(UpdateEngine::Code code) {
    return UpdateEngine::Error{UpdateEngine::errorDomain, static_cast<int>(code)};
}

// Other 3xx answers, such as 304, are handed back as they are and fail the callers' test for 200.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Ours alone: a folder (not a link) of this user with no access for anyone else.
bool isPrivateFolder(const std::filesystem::path& folder) {
    // lstat() does not follow a link, so a link to a folder fails S_ISDIR. The mask covers group
    // and others: mode 0700 passes, 0750 leaves 0050 and fails.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

// The sessions take the clock from services_, because the parameter has been moved from by then.
// This relies on services_ being declared before both of them.
UpdateEngine::UpdateEngine(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      feeds_(net::Session::direct(services_.clock, kFeedTimeouts)),
      packages_(net::Session::direct(services_.clock, kPackageTimeouts)) {
    if (!services_.installer) services_.installer = std::make_shared<PkexecInstaller>();
    // Either change recomputes the due time from the last check. Before start() this arms nothing,
    // as scheduleIn() returns early.
    for (const auto signal : {&app::AppSettings::automaticUpdateChecksChanged,
                              &app::AppSettings::updateCheckIntervalChanged})
        connect(&services_.preferences, signal, this, &UpdateEngine::schedule);
}

UpdateEngine::~UpdateEngine() {
    *alive_ = false;
    // The timer's callback captures `this`, so it must not fire after this point.
    if (timer_) services_.clock.stopTimer(timer_);
}

std::filesystem::path UpdateEngine::downloadsFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through to the data folder.
    if (runtime && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "eu.nimbra-vpn.mac-updates";
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(data.toStdString()) / "eu.nimbra-vpn.mac" / "updates";
}

bool UpdateEngine::isAllowedAddress(const QUrl& url, bool loopbackHttp) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return loopbackHttp && scheme == QLatin1String("http") &&
           data::isLoopbackHost(url.host().toStdString());
}

void UpdateEngine::start() {
    if (started_) return;
    started_ = true;
    emit canCheckChanged(canCheck());
    schedule();
}

void UpdateEngine::checkForUpdates() {
    begin(CheckKind::userInitiated);
}

void UpdateEngine::checkInBackground() {
    begin(CheckKind::scheduled);
}

// The lambda captures nothing and takes both values as parameters: parameters live in the
// coroutine's frame, captures in a closure that is gone after this statement. Holding `work` in
// the frame also keeps the captures of a coroutine lambda, like the one in choose(), valid until
// it finishes.
template <typename Work>
void UpdateEngine::detach(Work work) {
    // Started here and left running; `running` counts it until it ends.
    [](std::shared_ptr<int> running, Work work) -> QCoro::Task<> {
        ++*running;
        auto task = work();
        co_await std::move(task);
        // The counter is shared, so this is valid even when the engine was destroyed in the
        // meantime.
        --*running;
    }(running_, std::move(work));
}

void UpdateEngine::begin(CheckKind kind) {
    // A check asked for during a cycle is dropped, not queued.
    if (!started_ || session_) return;
    kind_ = kind;
    windows_ = kind == CheckKind::userInitiated;
    // This has to precede detach(): the task starts at once and may reach end() before it ever
    // suspends, for example on a refused feed address. Claimed afterwards, the session would never
    // be released.
    setSession(true);
    detach([this, kind] { return runCycle(kind); });
}

QCoro::Task<> UpdateEngine::runCycle(CheckKind kind) {
    const auto alive = alive_;
    const QUrl url(QString::fromStdString(services_.delegate.feedUrl(*this)), QUrl::StrictMode);
    if (!isAllowedAddress(url, services_.allowLoopbackHttp)) {
        end(kind, failure(Code::feedRefused));
        co_return;
    }
    auto fetching =
        fetch(services_.clock, alive_, feeds_, url, maxFeedBytes, services_.allowLoopbackHttp);
    const std::optional<net::Result> fetched = co_await std::move(fetching);
    if (!*alive) co_return;
    // Empty means that an address was refused, the feed's own or one a redirect led to. Network
    // errors arrive as a Result and count as unreachable below.
    if (!fetched) {
        end(kind, failure(Code::feedRefused));
        co_return;
    }
    const net::Result& result = *fetched;
    if (!result || result.response().status != 200) {
        end(kind, failure(Code::feedUnreachable));
        co_return;
    }
    const auto items = parseAppcast(result.response().body);
    if (!items) {
        end(kind, failure(Code::feedUnreadable));
        co_return;
    }
    // Written only once the feed was parsed, so a failed check leaves the old time in place and
    // schedule() still sees the check as due.
    services_.settings->setDouble(lastCheckKey, core::secondsSince1970(services_.clock.now()));

    auto offer = newestAbove(*items, runningVersion());
    // The skip matches one exact version: after 1.2 is skipped, an offer of 1.3 still comes
    // through. A user's check ignores it.
    if (offer && kind == CheckKind::scheduled &&
        services_.settings->string(skippedVersionKey) == offer->version) {
        offer.reset();
    }
    if (!offer) {
        services_.delegate.foundNoUpdate();
        if (windows_) emit noUpdateFound();
        end(kind, failure(Code::noUpdate));
        co_return;
    }
    services_.delegate.foundUpdate(*offer);
    const bool shown = windows_ || services_.delegate.showsScheduledUpdate(*offer);
    services_.delegate.willHandleUpdate(*offer, shown);
    if (!shown) {
        end(kind, std::nullopt);
        co_return;
    }
    // From here a scheduled cycle counts as a visible one, so a failed installation emits
    // checkFailed. shown_ is set before the signal because a slot may call choose() directly.
    windows_ = true;
    shown_ = offer;
    emit updateAvailable(QString::fromStdString(offer->displayVersion),
                         QString::fromStdString(offer->notes));
}

QCoro::Task<std::optional<net::Result>> UpdateEngine::fetch(core::Clock& clock,
                                                            std::shared_ptr<bool> alive,
                                                            std::shared_ptr<net::Session> session,
                                                            QUrl url, qint64 maxBytes,
                                                            bool loopbackHttp, QIODevice* sink) {
    // The session would follow redirects under its own, wider rule.
    const int maxRedirects = QNetworkRequest().maximumRedirectsAllowed();
    // One deadline for all hops: with a total of 60 s and 45 s used up, the next request gets 15
    // s.
    const auto deadline = clock.now() + session->timeouts().total;
    for (int hop = 0;; ++hop) {
        if (!isAllowedAddress(url, loopbackHttp)) co_return std::nullopt;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock.now());
        if (left <= milliseconds::zero()) {
            co_return net::Error{net::ErrorCode::timedOut, net::Reached::yes, std::nullopt,
                                 QStringLiteral("total time-out")};
        }
        net::Request request;
        request.url = url;
        request.followRedirects = false;
        request.maxBodyBytes = maxBytes;
        request.sink = sink;
        request.totalTimeout = left;
        auto sending = session->send(std::move(request));
        net::Result result = co_await std::move(sending);
        if (!*alive) co_return result;
        // `hop` counts from 0, so at most maxRedirects + 1 requests go out. At the limit the
        // redirect answer itself is returned, which the callers reject because it is not 200.
        if (!result || hop == maxRedirects || !isRedirect(result.response().status)) {
            co_return result;
        }
        const auto location = result.response().header("Location");
        if (!location) co_return result;
        // A relative Location is resolved against the address just asked. The loop then tests the
        // new address before any request, so a redirect from https to plain http on a remote host
        // ends with nothing.
        url = url.resolved(QUrl::fromEncoded(*location, QUrl::StrictMode));
    }
}

void UpdateEngine::choose(Choice choice) {
    if (!shown_) return;
    // Copied and cleared before the delegate is told, so a second answer finds no offer and is
    // ignored.
    const AppcastItem item = *shown_;
    shown_.reset();
    services_.delegate.userChose(choice, item);
    switch (choice) {
        case Choice::skip:
            services_.settings->setString(skippedVersionKey, item.version);
            end(kind_, std::nullopt);
            return;
        case Choice::later:
            end(kind_, std::nullopt);
            return;
        case Choice::install:
            detach([this, item]() -> QCoro::Task<> {
                const auto alive = alive_;
                auto installing = install(item);
                const auto error = co_await std::move(installing);
                // install() also returns no error when the engine is gone, which looks like
                // success; only this test tells the two apart.
                if (*alive) end(kind_, error);
            });
            return;
    }
}

QCoro::Task<std::optional<UpdateEngine::Error>> UpdateEngine::install(AppcastItem item) {
    const auto alive = alive_;
    const QUrl url(QString::fromStdString(item.url), QUrl::StrictMode);
    // These values come from the feed and are tested before use: the version becomes part of a
    // file name, and the length becomes the limit of the download.
    if (!isVersionText(item.version) || !isVersionHigher(item.version, runningVersion()) ||
        item.length <= 0 || item.length > net::bodyCaps::updatePackage ||
        !isAllowedAddress(url, services_.allowLoopbackHttp)) {
        co_return failure(Code::packageRefused);
    }
    const auto folder = services_.downloads.empty() ? downloadsFolder() : services_.downloads;
    if (!data::PrivatePath::ensureFolder(folder).ok || !isPrivateFolder(folder)) {
        co_return failure(Code::installFailed);
    }
    // The version is digits and dots only, so the names stay inside the folder. The bytes go to
    // a part file of our private folder as they arrive; only checked ones get the package's name.
    const auto file = folder / ("nimbra-vpn_" + item.version + ".deb");
    const auto part = std::filesystem::path(file.string() + ".part");
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    QFile download(QString::fromStdString(part.string()));
    if (!data::PrivatePath::ensureFile(part).ok || !download.open(QIODevice::ReadWrite)) {
        co_return failure(Code::installFailed);
    }
    // For failures up to the signature check, while the part file is still open.
    const auto discard = [&] {
        download.close();
        std::filesystem::remove(part, ignored);
    };
    auto fetching = fetch(services_.clock, alive_, packages_, url, item.length,
                          services_.allowLoopbackHttp, &download);
    const std::optional<net::Result> fetched = co_await std::move(fetching);
    if (!*alive) {
        discard();
        co_return std::nullopt;
    }
    if (!fetched) {
        discard();
        co_return failure(Code::packageRefused);
    }
    const net::Result& result = *fetched;
    // flush() empties QFile's buffer and fsync() brings the data to disk, so the size and the
    // mapping below cover the whole download.
    if (!result || result.response().status != 200 || !download.flush() ||
        ::fsync(download.handle()) != 0) {
        discard();
        co_return failure(Code::downloadFailed);
    }

    // Checked before any program sees the bytes: mapped, not read into memory.
    const qint64 size = download.size();
    uchar* mapped = size > 0 ? download.map(0, size) : nullptr;
    // The size is compared first: if the feed says 1000 bytes and 999 arrived, no signature is
    // computed. The view into the mapping is used only inside this expression, before the unmap.
    const bool vouched = size == item.length && mapped &&
                         verifySignature(std::string_view(reinterpret_cast<const char*>(mapped),
                                                          static_cast<std::size_t>(size)),
                                         item.signature, services_.keys);
    if (mapped) download.unmap(mapped);
    if (!vouched) {
        discard();
        co_return failure(Code::packageRefused);
    }
    download.close();
    std::error_code renamed;
    // Both names are in the same folder, so this is a plain rename, and it replaces a file left
    // there by an earlier attempt.
    std::filesystem::rename(part, file, renamed);
    if (renamed) {
        std::filesystem::remove(part, ignored);
        co_return failure(Code::installFailed);
    }
    // The signature vouches for the bytes; the package must also call itself the version offered,
    // so a signed older package cannot be passed off as this one.
    const QString path = QString::fromStdString(file.string());
    auto reading = debianPackageVersion(path);
    const std::optional<std::string> version = co_await std::move(reading);
    if (!*alive) co_return std::nullopt;
    if (!version) {
        log("update: the package's version cannot be read — not installed");
        co_return failure(Code::installFailed);
    }
    auto comparing = debianVersionHolds(*version, "eq", item.version);
    const std::optional<bool> offered = co_await std::move(comparing);
    if (!*alive) co_return std::nullopt;
    // Comparing with `true` also refuses an empty result, when the comparison gave no answer.
    if (offered != true) {
        log("update: the package is version " + *version + ", not the offered " + item.version +
            " — not installed");
        co_return failure(Code::installFailed);
    }
    const std::string running = runningVersion();
    auto ordering = debianVersionHolds(*version, "gt", running);
    const std::optional<bool> newer = co_await std::move(ordering);
    if (!*alive) co_return std::nullopt;
    if (newer != true) {
        log("update: the package's version " + *version + " is not above the running " + running +
            " — not installed");
        co_return failure(Code::installFailed);
    }

    // The local copy keeps the installer alive while its coroutine waits, even if the engine and
    // its services_ are destroyed.
    const auto installer = services_.installer;
    auto installing = installer->install(path);
    const bool installed = co_await std::move(installing);
    if (!*alive) co_return std::nullopt;
    if (!installed) co_return failure(Code::installFailed);
    co_return std::nullopt;
}

// noUpdate emits nothing here, since runCycle() has already sent noUpdateFound. The session is
// released last, so a check started from within cycleEnded() is dropped by begin().
void UpdateEngine::end(CheckKind kind, std::optional<Error> error) {
    if (error && !error->is(Code::noUpdate) && windows_) emit checkFailed(error->code);
    services_.delegate.cycleEnded(*this, kind, error);
    setSession(false);
}

void UpdateEngine::setSession(bool on) {
    if (session_ == on) return;
    const bool could = canCheck();
    session_ = on;
    if (canCheck() != could) emit canCheckChanged(canCheck());
}

bool UpdateEngine::automaticallyChecks() const {
    return services_.preferences.automaticUpdateChecks();
}

void UpdateEngine::setAutomaticallyChecks(bool on) {
    // A change reschedules through the setting's signal.
    services_.preferences.setAutomaticUpdateChecks(on);
}

std::chrono::seconds UpdateEngine::interval() const {
    // A setting of 600 seconds still gives 3600.
    return std::max(minimumInterval, seconds(services_.preferences.updateCheckInterval()));
}

void UpdateEngine::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

std::string UpdateEngine::runningVersion() const {
    return services_.appVersion ? services_.appVersion() : data::Constants::appVersion();
}

// With a one-day interval, a last check 10 hours ago gives 14 hours from now, and one three days
// ago gives now. Without a usable stored time the first delay of 60 s applies.
void UpdateEngine::schedule() {
    const auto now = services_.clock.now();
    auto due = now + firstCheckDelay;
    if (const auto last = services_.settings->doubleValue(lastCheckKey)) {
        if (const auto at = core::fromSecondsSince1970(*last)) {
            // A clock set back does not push the next check further than one interval.
            due = std::clamp(*at + interval(), now, now + interval());
        }
    }
    scheduleIn(std::chrono::duration_cast<core::Clock::Duration>(due - now));
}

void UpdateEngine::scheduleIn(core::Clock::Duration after) {
    // Stopping comes before the test below, so switching automatic checks off also cancels the
    // timer already set.
    if (timer_) services_.clock.stopTimer(timer_);
    timer_ = 0;
    if (!started_ || !automaticallyChecks()) return;
    timer_ = services_.clock.startTimer(after, [this] {
        timer_ = 0;
        checkInBackground();
        // Armed again whether or not the check was accepted or succeeds, counted from the moment
        // the timer fired.
        scheduleIn(std::chrono::duration_cast<core::Clock::Duration>(interval()));
    });
}

}  // namespace nimbra::update
