#pragma once

#include "Daemon/SingboxLogStream.hpp"
#include "Shared/Base/ChildProcess.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace nimbra::daemon {

// Feeds one engine run's output to the log capture on a thread of its own, which the owner joins
// once the engine has ended (the thread ends by itself shortly after the engine does).
class EngineWatch {
public:
    explicit EngineWatch(std::thread thread) : thread_(std::move(thread)) {}
    ~EngineWatch() { join(); }
    EngineWatch(const EngineWatch&) = delete;
    EngineWatch& operator=(const EngineWatch&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Runs the engine program: the supervised "run" under the exempt group, and the "check" and
// "version" runs to completion.
class EngineRunner {
public:
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    struct Options {
        std::string binary;
        std::filesystem::path workDir;
        // The daemon's own executable, which starts the engine under the exempt group when the
        // daemon runs as root; empty: the engine is started directly.
        std::string execAsGidProgram;
        // Starts the output pump; a plain std::thread when empty. May throw std::system_error,
        // as thread creation does at a task limit.
        ThreadStarter startThread;
    };

    struct Launch {
        std::shared_ptr<process::ChildProcess> child;  // null when nothing runs
        std::unique_ptr<EngineWatch> watch;
        std::string error;  // why nothing runs
    };

    explicit EngineRunner(Options options);

    const std::string& binary() const { return options_.binary; }
    const std::filesystem::path& workDir() const { return options_.workDir; }
    std::filesystem::path configPath() const;
    bool isExecutable() const;

    // Starts "run" and pumps its output into `stream`; `onEnded` runs on the pump's thread once
    // the engine has ended and its output is in the capture. An engine that cannot be watched is
    // ended before this returns: nothing runs unsupervised.
    using EndedHandler = std::function<void(const std::shared_ptr<process::ChildProcess>&)>;
    Launch launch(const std::shared_ptr<SingboxLogStream>& stream, EndedHandler onEnded);

    // Runs the engine to its end; with a limit it is killed when the limit is reached, and it is
    // killed at once when `stop` is requested (the result then tells a signal).
    process::RunResult run(const std::vector<std::string>& arguments,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt,
                           std::stop_token stop = {});
    // The version text of "version": "missing" when the engine is not executable.
    std::string readVersion(std::chrono::milliseconds limit, std::stop_token stop = {});

private:
    Options options_;
};

}  // namespace nimbra::daemon
