/*
 * Re-executes the running program under dbus-run-session and turns the child's exit status into a
 * return value. Both tools are looked up with onPath before anything is created or changed. The
 * environment is then altered in the calling process itself, from which the child inherits it, and
 * stays altered after the return. The child runs the same main with the same arguments, so the
 * caller must test the named variable first, or each child would start another session.
 */
#pragma once

// A benchmark that needs the Secret Service runs itself again inside a scratch home with its own
// D-Bus session and an unlocked gnome-keyring, like tests/stores_integration/run-with-keyring.sh.
// The child finds the scratch folder in the variable it is given; the folder is removed afterwards.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace nimbra::bench {

// Tries each PATH entry in turn. With "/usr/bin:/bin" the first ends at 8; the second finds no
// colon, so its end is clamped to the length 13, and start becomes 14, which ends the loop. An
// empty entry means the current directory.
inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Returns the child's exit status, or 0 after printing "SKIPPED <name>: why" when the session
// cannot be had.
inline int runInPrivateSession(const char* name, const char* variable, int argc, char** argv) {
    // What the session's shell exits with when the keyring cannot be unlocked.
    constexpr int keyringSkipStatus = 77;
    const auto skip = [name](const std::string& why) {
        std::cout << "SKIPPED " << name << ": " << why << std::endl;
        return 0;
    };
    if (!onPath("dbus-run-session")) return skip("dbus-run-session is not installed");
    if (!onPath("gnome-keyring-daemon")) return skip("gnome-keyring-daemon is not installed");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path parent = runtime && std::filesystem::is_directory(runtime)
                                             ? std::filesystem::path(runtime)
                                             : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "nimbra-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return skip("no scratch directory");
    const std::filesystem::path scratch = pattern;
    for (const char* sub : {"home", "run", "data", "config", "cache"}) {
        std::filesystem::create_directory(scratch / sub);
        std::filesystem::permissions(scratch / sub, std::filesystem::perms::owner_all);
    }
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    ::setenv(variable, scratch.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("GNOME_KEYRING_CONTROL");

    // The second "sh" becomes $0, so "$@" begins with the program's path. That link is resolved
    // here because inside the shell it would name the shell. The final exec lets the program's own
    // status replace the shell's.
    std::vector<std::string> args = {"dbus-run-session",
                                     "--",
                                     "sh",
                                     "-c",
                                     "printf bench | gnome-keyring-daemon --unlock "
                                     "--components=secrets >/dev/null || exit " +
                                         std::to_string(keyringSkipStatus) + "\nexec \"$@\"",
                                     "sh",
                                     std::filesystem::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    // These pointers lead into args, which must not change before the spawn.
    std::vector<char*> childArgv;
    for (auto& arg : args) childArgv.push_back(arg.data());
    childArgv.push_back(nullptr);
    // Stays 1 when the spawn fails, so that counts as a failure, not a skip.
    int code = 1;
    pid_t pid = -1;
    if (::posix_spawnp(&pid, childArgv[0], nullptr, nullptr, childArgv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal has no exit status and is reported as 1.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    // The program itself must not exit with 77, since that would be reported as a skip and become
    // 0.
    if (code == keyringSkipStatus)
        return skip("no unlocked gnome-keyring in a private D-Bus session");
    return code;
}

}  // namespace nimbra::bench
