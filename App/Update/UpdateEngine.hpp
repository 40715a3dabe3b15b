#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Net/Exchange.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Update/Appcast.hpp"
#include "App/Update/PackageInstaller.hpp"
#include "App/Update/UpdateKeys.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::net {
class Session;
}

namespace nimbra::update {

// The application's software-update framework: reads the update feed, offers a newer version,
// downloads the chosen package, verifies it and hands it to the package manager.
//
// A cycle is one check from the feed request to its end: nothing newer, an offer the user
// answered, or a failure. Only one cycle runs at a time (sessionInProgress()); canCheck() is false
// while one runs and before start(). Every cycle asks the delegate for the feed address first and
// reports its end to the delegate with the error it ended with, if any.
//
// The "windows" of a cycle are signals the shell turns into dialogs: updateAvailable (answered with
// choose()), noUpdateFound and checkFailed. A user-initiated check shows all of them; a scheduled
// check shows none of them except an offer the delegate wants shown.
//
// Outcome codes (domain errorDomain) and what the update driver makes of them:
//   noUpdate          the check found no newer version: the quiet outcome
//   feedUnreachable   no answer from the feed, or a status other than 200   } the feed failed:
//   feedUnreadable    the answer is no RSS document                         } the driver tries
//   feedRefused       the feed address is neither https nor loopback http   } the other site
//                     of the local service
//   downloadFailed, packageRefused, installFailed, busy: any other failure
// Check kinds: userInitiated, scheduled (the background check). Choices: skip (the version is not
// offered again by scheduled checks), install, later.
//
// Safety: the feed and the package come only over https (loopback http when the feed is the
// local service's), and so does every address a redirect leads to on the way; the offered version
// must be higher than the running one; the package's size must equal the feed's length and it must
// carry an Ed25519 signature by a compiled-in key, checked in memory before it is written to a
// private folder; the written package's own Version must be the offered one and above the running
// one in Debian's ordering before it is handed on. Main thread only.
class UpdateEngine final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* errorDomain = "NimbraUpdate";
    enum class Code : int {
        noUpdate = 1,
        feedUnreachable = 2,
        feedUnreadable = 3,
        feedRefused = 4,
        downloadFailed = 5,
        packageRefused = 6,
        installFailed = 7,
        busy = 8,
    };
    enum class CheckKind : int { userInitiated = 0, scheduled = 1 };
    enum class Choice : int { skip = 0, install = 1, later = 2 };

    struct Error {
        std::string domain = errorDomain;
        int code = 0;

        bool is(Code which) const {
            return domain == errorDomain && code == static_cast<int>(which);
        }
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The feed address of the check about to start.
        virtual std::string feedUrl(UpdateEngine& engine) = 0;
        virtual void cycleEnded(UpdateEngine& engine, CheckKind kind,
                                const std::optional<Error>& error) = 0;
        virtual void foundUpdate(const AppcastItem& item) = 0;
        virtual void foundNoUpdate() = 0;
        virtual void userChose(Choice choice, const AppcastItem& item) = 0;
        // Whether an offer found by a scheduled check is shown as a window.
        virtual bool showsScheduledUpdate(const AppcastItem& item) = 0;
        // Told before an offer is shown (`shown`) or left to the application (`!shown`).
        virtual void willHandleUpdate(const AppcastItem& item, bool shown) = 0;
    };

    // What the engine keeps beside the user's settings.
    static constexpr std::string_view lastCheckKey = "update_last_check";
    static constexpr std::string_view skippedVersionKey = "update_skipped_version";
    // Seconds between scheduled checks: the setting (a day unless set), at least an hour.
    static constexpr std::chrono::seconds defaultInterval{app::AppSettings::defaultUpdateInterval};
    static constexpr std::chrono::seconds minimumInterval{3600};
    // The first scheduled check of an installation that never checked.
    static constexpr std::chrono::seconds firstCheckDelay{60};

    struct Services {
        core::Clock& clock;
        // The last check and the skipped version.
        std::shared_ptr<data::KeyValueStore> settings;
        // Whether checks run on their own and how often; the schedule follows their changes.
        app::AppSettings& preferences;
        Delegate& delegate;
        // Null: pkexec and apt-get.
        std::shared_ptr<PackageInstaller> installer = nullptr;
        // Constants::appVersion unless a test gives another.
        std::function<std::string()> appVersion = {};
        std::vector<PublicKey> keys = compiledInKeys();
        // Whether plain http to a loopback host is accepted: the local service's feed.
        bool allowLoopbackHttp = false;
        // Where packages are written; empty: downloadsFolder().
        std::filesystem::path downloads = {};
        // The application log's lines ("update: …"); none when empty.
        std::function<void(const std::string&)> log = {};
    };

    explicit UpdateEngine(Services services, QObject* parent = nullptr);
    ~UpdateEngine() override;

    // Starts the schedule of background checks; checks are accepted from now on.
    void start();
    void checkForUpdates();
    void checkInBackground();
    // The answer to the offer shown; ignored when none is shown.
    void choose(Choice choice);

    bool sessionInProgress() const { return session_; }
    bool canCheck() const { return started_ && !session_; }
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    // The offer waiting for the user's choice.
    const std::optional<AppcastItem>& shownOffer() const { return shown_; }
    // Whether work of this engine still runs (tests wait for it).
    bool busy() const { return *running_ > 0; }

    // $XDG_RUNTIME_DIR/eu.nimbra-vpn.mac-updates, else updates/ in the application's data folder.
    static std::filesystem::path downloadsFolder();
    // https with a host, or http to a loopback host when `loopbackHttp`.
    static bool isAllowedAddress(const QUrl& url, bool loopbackHttp);

signals:
    void canCheckChanged(bool canCheck);
    void updateAvailable(const QString& version, const QString& notes);
    void noUpdateFound();
    void checkFailed(int code);

private:
    void begin(CheckKind kind);
    // A GET whose redirects are followed here, each address held to isAllowedAddress() before a
    // request goes to it; nothing when one is refused. The session's total time-out spans the
    // hops; no hop follows once `alive` is false. With a sink, the final 2xx body goes there.
    static QCoro::Task<std::optional<net::Result>> fetch(
        core::Clock& clock, std::shared_ptr<bool> alive, std::shared_ptr<net::Session> session,
        QUrl url, qint64 maxBytes, bool loopbackHttp, QIODevice* sink = nullptr);
    QCoro::Task<> runCycle(CheckKind kind);
    QCoro::Task<std::optional<Error>> install(AppcastItem item);
    void end(CheckKind kind, std::optional<Error> error);
    void setSession(bool on);
    void schedule();
    void scheduleIn(core::Clock::Duration after);
    std::chrono::seconds interval() const;
    std::string runningVersion() const;
    void log(const std::string& line) const;
    template <typename Work>
    void detach(Work work);

    Services services_;
    std::shared_ptr<net::Session> feeds_;
    std::shared_ptr<net::Session> packages_;
    bool started_ = false;
    bool session_ = false;
    CheckKind kind_ = CheckKind::userInitiated;
    // The cycle shows its outcome as windows: a user's check, or an offer shown.
    bool windows_ = false;
    std::optional<AppcastItem> shown_;
    core::Clock::TimerId timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

}  // namespace nimbra::update
