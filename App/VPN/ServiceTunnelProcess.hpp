#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Qt/Clock.hpp"

class QSocketNotifier;

namespace nimbra::data {
class AppLog;
}

namespace nimbra::process {
class ChildProcess;
}

namespace nimbra::vpn {

// The service tunnel's own engine as an ordinary child of the application, under the user's
// account: where the executable lives, launching it for a document, waiting for its proxy ports,
// noticing its exit, ending strays left by an earlier run and the running one at quit. When to
// start and stop it is the route's decision. Main thread, apart from the current engine (`pid`),
// which is guarded for the quit path.
class ServiceTunnelProcess {
public:
    using ExitHandler = std::function<void(pid_t)>;

    // A launched engine. Its document is removed by removeDocument(), by the port wait's end, or
    // when the handle goes, whichever comes first.
    class Engine {
    public:
        Engine(std::shared_ptr<process::ChildProcess> child, std::filesystem::path document,
               core::Clock& clock);
        ~Engine();
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;

        pid_t pid() const;
        bool running() const;
        // Exit status, or the signal number when a signal ended it; nothing while it runs.
        std::optional<int> terminationStatus() const;
        // SIGTERM, and SIGKILL when it still runs terminateGrace later; false once it has ended
        // (a reaped id is never signalled) or was sent SIGTERM before.
        bool terminate();
        // The ports at which the engine itself listens on 127.0.0.1; a port that merely accepts
        // may be another program's.
        std::set<int> listeningPorts() const;
        const std::filesystem::path& documentPath() const { return document_; }
        void removeDocument();

    private:
        std::shared_ptr<process::ChildProcess> child_;
        std::filesystem::path document_;
        core::Clock& clock_;
        std::atomic<bool> terminated_{false};
        bool documentRemoved_ = false;
    };

    static constexpr std::chrono::milliseconds portWait{4000};
    static constexpr std::chrono::milliseconds portPoll{100};
    // How long an engine asked to end may take before it is killed.
    static constexpr std::chrono::milliseconds terminateGrace{3000};

    ServiceTunnelProcess(core::Clock& clock, data::AppLog& log,
                         std::filesystem::path binary = defaultBinaryPath(),
                         std::filesystem::path workDirectory = defaultWorkDirectory());
    // Ends every engine it launched that still runs (SIGTERM, SIGKILL after terminateGrace) and
    // reaps it: nobody is left to do so afterwards.
    ~ServiceTunnelProcess();
    ServiceTunnelProcess(const ServiceTunnelProcess&) = delete;
    ServiceTunnelProcess& operator=(const ServiceTunnelProcess&) = delete;

    // With symbolic links resolved.
    const std::filesystem::path& binaryPath() const { return binary_; }
    const std::filesystem::path& workDirectory() const { return workDirectory_; }

    // Starts the engine for `document` ("run -c DOCUMENT -D WORKDIR --disable-color", only HOME
    // and PATH in its environment, output to /dev/null). Null after a logged failure: the work
    // directory is not a private folder of this user, the document cannot be encoded or written,
    // or the program cannot be started. `onExit` gets the engine's id on the main thread once it
    // has ended.
    std::shared_ptr<Engine> launch(const data::Json& document, ExitHandler onExit);

    // Returns once every port accepts a connection on 127.0.0.1, the engine has ended, or
    // portWait has passed; then the document goes, as the engine has had its chance to read it.
    // Cancelling `ending` returns at once, inside the canceller's call, and touches the clock no
    // more: an owner about to go ends the wait while the clock and this object still exist.
    QCoro::Task<> waitForPorts(std::vector<int> ports, std::shared_ptr<Engine> engine,
                               core::CancelToken ending = {});

    // SIGTERM to every process of this real user whose executable resolves to binaryPath(); one
    // log line each. Nothing waits for them to end.
    void killLeftovers();

    // The engine the route currently runs (null clears it), for the quit path.
    void setCurrent(std::shared_ptr<Engine> engine);
    std::optional<pid_t> pid() const;
    // At quit: SIGTERM to the current engine, if any; true when one was sent.
    bool terminateCurrent();

    // The directory of this program's own executable, followed by "sing-box", links resolved.
    static std::filesystem::path defaultBinaryPath();
    // $XDG_RUNTIME_DIR/eu.nimbra-vpn.mac.service-tunnel; without a runtime directory the same
    // name in the user's cache folder.
    static std::filesystem::path defaultWorkDirectory();

private:
    void fail(const std::string& why);
    void watchExit(const std::shared_ptr<process::ChildProcess>& child, ExitHandler onExit);

    core::Clock& clock_;
    data::AppLog& log_;
    const std::filesystem::path binary_;
    const std::filesystem::path workDirectory_;
    struct ExitWatch {
        std::unique_ptr<QSocketNotifier> notifier;
        std::shared_ptr<process::ChildProcess> child;
    };
    std::map<pid_t, ExitWatch> exitWatchers_;

    mutable std::mutex pidLock_;
    std::shared_ptr<Engine> current_;
};

}  // namespace nimbra::vpn
