#include "Daemon/Platform/ToolRun.hpp"

#include <unicode/ustring.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace nimbra::daemon::platform {

namespace {

bool isUtf8(const std::string& text) {
    if (text.empty()) return true;
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    // Pre-flighting reports a buffer overflow for valid input and a conversion error otherwise.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error);
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {-1, "cannot start " + program + ": " + std::strerror(errno)};
    }

    SpawnSetup spawn;
    // The daemon may block or catch signals for its own loops; the tool starts with defaults.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Messages in the C locale keep the tool's output stable for the daemon's parsing.
    std::string pathVar = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    std::string localeVar = "LC_ALL=C";
    char* envp[] = {pathVar.data(), localeVar.data(), nullptr};

    pid_t pid = -1;
    int spawnError =
        posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp);
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        return {-1, "cannot start " + program + ": " + std::strerror(spawnError)};
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);

    int waitStatus = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);

    ToolRun result;
    if (waited < 0) {
        result.status = -1;
    } else if (WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.status = 128 + WTERMSIG(waitStatus);
    }
    result.output = isUtf8(output) ? std::move(output) : std::string();
    return result;
}

}  // namespace nimbra::daemon::platform
