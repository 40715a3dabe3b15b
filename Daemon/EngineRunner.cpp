/*
 * Starts the engine program and follows it until it ends. A supervised start launches the child,
 * hands its output descriptor to a pump thread, and that thread feeds the log stream, waits for
 * the exit and only then calls the ended handler. The short runs go through one blocking call
 * instead, which the version query uses and then parses. Both kinds take the binary and the work
 * directory from the same options and give the child a small, fixed environment.
 */
#include "Daemon/EngineRunner.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Utf8.hpp"

#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Base/Text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace nimbra::daemon {

namespace fs = std::filesystem;

namespace {

// The pump: reads the engine's output until it has ended, then hands the rest to the capture.
void pump(const std::shared_ptr<process::ChildProcess>& child, int fd,
          const std::shared_ptr<SingboxLogStream>& stream) {
    char buf[65536];
    for (;;) {
        // The exit descriptor is polled too, because a process the engine started can keep the
        // pipe's write end open, and then end of output would not come with the engine's exit.
        pollfd fds[2] = {{fd, POLLIN, 0}, {child->exitDescriptor(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Output is looked at before the exit, and any event counts, so a bare hang-up also leads
        // to a read, which returns 0 and ends the loop.
        if (fds[0].revents != 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                stream->ingest(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // end of output
        }
        if (fds[1].revents != 0) break;  // ended; what is left in the pipe is read below
    }
    // Something the engine started may still hold the pipe: take what is there, never wait for
    // more.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Non-blocking now, so an empty pipe that is still held open gives -1 instead of hanging this
    // thread.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        stream->ingest(std::string_view(buf, static_cast<std::size_t>(n)));
    ::close(fd);
    // Output can end before the process does, so the exit is awaited before the caller goes on to
    // the ended handler.
    child->waitForExit();
    std::lock_guard capture(stream->lock());
    stream->flushPartialLocked();
}

}  // namespace

EngineRunner::EngineRunner(Options options) : options_(std::move(options)) {
    if (!options_.startThread)
        options_.startThread = [](std::function<void()> body) { return std::thread(body); };
}

fs::path EngineRunner::configPath() const {
    return options_.workDir / "config.json";
}

bool EngineRunner::isExecutable() const {
    // stat follows links, so a link to a regular file passes; a directory is ruled out here
    // because its execute bit would satisfy access.
    struct stat st {};
    return ::stat(options_.binary.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(options_.binary.c_str(), X_OK) == 0;
}

EngineRunner::Launch EngineRunner::launch(const std::shared_ptr<SingboxLogStream>& stream,
                                          EndedHandler onEnded) {
    const std::string workDir = options_.workDir.string();
    std::vector<std::string> arguments = {"run", "-c",    configPath().string(),
                                          "-D",  workDir, "--disable-color"};
    process::LaunchSpec spec{options_.binary,
                             arguments,
                             workDir,
                             {"HOME=" + workDir, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TZ=UTC"}};
    // The engine's own command line is kept whole behind the wrapper's: "--exec-as-gid", the group
    // number, the binary, then "run", "-c" and the rest.
    if (::getuid() == 0 && !options_.execAsGidProgram.empty()) {
        spec.executable = options_.execAsGidProgram;
        spec.arguments = {"--exec-as-gid", std::to_string(protocol::engineGroupId),
                          options_.binary};
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    }
    Launch launched;
    auto started = process::ChildProcess::launch(spec);
    if (!started) {
        launched.error = started.error().message;
        return launched;
    }
    auto child = std::move(started).value();
    // From here this code owns the descriptor: the pump closes it, or the catch below does when no
    // thread starts.
    const int output = child->takeOutput();
    try {
        launched.watch = std::make_unique<EngineWatch>(
            options_.startThread([child, output, stream, onEnded = std::move(onEnded)] {
                pump(child, output, stream);
                onEnded(child);
            }));
    } catch (const std::system_error& error) {
        // Without its pump nobody would notice the engine end, and a full pipe would stall it.
        ::close(output);
        child->signal(SIGKILL);
        child->waitForExit();
        launched.error = std::string("cannot watch sing-box: ") + error.what();
        return launched;
    }
    // The pump is already running, so for an engine that ends at once the handler may be called
    // before the caller has this result.
    launched.child = std::move(child);
    return launched;
}

process::RunResult EngineRunner::run(const std::vector<std::string>& arguments,
                                     std::optional<std::chrono::milliseconds> limit,
                                     std::stop_token stop) {
    const std::string workDir = options_.workDir.string();
    const process::LaunchSpec spec{options_.binary, arguments, workDir, {"HOME=" + workDir}};
    auto result = process::runToCompletion(spec, limit, stop);
    // Text that is not UTF-8 is dropped whole, not repaired; the status stays.
    if (result.status != -1 && !isUtf8(result.output)) result.output.clear();
    return result;
}

std::string EngineRunner::readVersion(std::chrono::milliseconds limit, std::stop_token stop) {
    if (!isExecutable()) return "missing";
    auto result = run({"version"}, limit, std::move(stop));
    if (result.timedOut) {
        DaemonLog::write(
            "sing-box version did not end within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
            " s — killed");
        return "timeout";
    }
    std::string first;
    std::size_t pos = 0;
    // Finds the first non-empty line. With "\nabc" the first pass is empty and moves pos to 1, the
    // second takes "abc".
    while (pos <= result.output.size()) {
        auto end = result.output.find('\n', pos);
        if (end == std::string::npos) end = result.output.size();
        std::string line = result.output.substr(pos, end - pos);
        if (!line.empty()) {
            first = line;
            break;
        }
        pos = end + 1;
    }
    const std::string prefix = "sing-box version ";
    // "sing-box version 1.2.3" becomes "1.2.3"; a line without the prefix is returned trimmed, and
    // empty output gives an empty string.
    for (auto at = first.find(prefix); at != std::string::npos; at = first.find(prefix))
        first.erase(at, prefix.size());
    return std::string(nimbra::text::trim(first, " \t"));
}

}  // namespace nimbra::daemon
