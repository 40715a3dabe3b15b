#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QObject>

class QLocalServer;

namespace nimbra::shell {

// One running application per user. The first launch holds a lock in a private folder and listens
// on a local socket beside it; a later launch finds the lock held, asks the running one to show
// its window and ends. The lock goes with the process that held it, so a socket left behind by a
// crash is simply taken over. Main thread.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketName = "instance.sock";
    // What a later launch sends, and the running one's answer once its window is up.
    static constexpr const char* showRequest = "show\n";
    static constexpr const char* shownAnswer = "shown\n";

    // $XDG_RUNTIME_DIR/eu.nimbra-vpn.mac.app; without a runtime directory, a folder named with
    // our user id in the temporary folder.
    static std::filesystem::path defaultFolder();

    enum class Role {
        // This process is the one instance and listens for later launches.
        Primary,
        // Another instance runs and has shown its window.
        Secondary,
        // Another instance holds the lock but did not answer in time.
        Unanswered,
        // The folder is not ours alone (or cannot be made): no instance check at all.
        Unavailable,
    };

    // `folder` is made 0700 when missing and must be a private folder of this user, never a link.
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this process's role; a later launch waits up to `wait` for the running one (which
    // may itself still be starting) to answer. Blocks; call once, before the event loop runs.
    Role claim(std::chrono::milliseconds wait = std::chrono::seconds(10));

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socketPath() const { return folder_ / socketName; }
    // Why the role is Unavailable or Unanswered.
    const std::string& error() const { return error_; }

signals:
    // A later launch asked for the window (Primary only). The answer goes back when this returns.
    void showRequested();

private:
    bool listen();
    Role askRunning(std::chrono::milliseconds wait);
    void answer();

    std::filesystem::path folder_;
    int lock_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::string error_;
};

}  // namespace nimbra::shell
