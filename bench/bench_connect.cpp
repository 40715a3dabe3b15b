// The daemon's own share of a "connect" (request in to reply out, minus the engine's check and the
// start-up wait), and the idle memory of a started daemon. The real daemon and the stand-in engine
// run in a private network and mount namespace, as in the integration tests; needs root.
#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace key = nimbra::protocol::key;
namespace cmd = nimbra::protocol::cmd;
using SteadyClock = std::chrono::steady_clock;

// Next to this program in the build tree.
fs::path built(const char* relative) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / relative;
}

class IsolatedDaemon {
public:
    IsolatedDaemon() {
        std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        fs::copy_file(built("tools/fake-sing-box/fake-sing-box"), dir_ / "sing-box");
        std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.53\n";
        std::vector<std::string> argv = {built("Daemon/nimbra-daemon").string()};
        std::vector<std::string> env = {
            "NIMBRA_SOCKET=" + socket(), "NIMBRA_WORKDIR=" + (dir_ / "work").string(),
            "NIMBRA_SINGBOX=" + (dir_ / "sing-box").string(),
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string()};
        auto a = pointers(argv);
        auto e = pointers(env);
        const std::string resolv = (dir_ / "resolv.conf").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(120);
            int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
            ifreq request{};
            std::memcpy(request.ifr_name, "lo", 3);
            ::ioctl(probe, SIOCGIFFLAGS, &request);
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            ::ioctl(probe, SIOCSIFFLAGS, &request);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (nimbra::protocol::Connection(socket()).connected()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the daemon did not start");
    }
    ~IsolatedDaemon() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string socket() const { return (dir_ / "d.sock").string(); }
    pid_t pid() const { return pid_; }

    // One request on a fresh connection; null when no reply object came.
    json ask(const json& request) const {
        auto result = nimbra::protocol::exchange(request, socket(), 30.0);
        return result.delivered() ? std::move(result.reply) : json(nullptr);
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    }
    fs::path dir_;
    pid_t pid_ = -1;
};

// The value after `label` in the last "connect timing" detail line, in seconds.
double timingField(const json& lines, const std::string& label) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string line = it->get<std::string>();
        if (line.find("  connect timing: ") == std::string::npos) continue;
        auto at = line.find(", " + label);
        if (at != std::string::npos) at += 2;
        return at == std::string::npos ? 0.0 : std::stod(line.substr(at + label.size()));
    }
    return 0.0;
}

const json config = {{"inbounds", json::array({{{"type", "mixed"}, {"tag", "mixed-in"}}})},
                     {"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};

// Round trip of the connect minus the check and the start-up wait that the daemon reports. The
// reported figures have two decimals; their rounding averages out over the iterations.
void BM_ConnectDaemonShare(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for the daemon's private namespaces");
        return;
    }
    IsolatedDaemon daemon;
    for (auto _ : state) {
        const auto sent = SteadyClock::now();
        json reply = daemon.ask({{key::cmd, cmd::connect}, {key::config, config}});
        const double roundTrip = std::chrono::duration<double>(SteadyClock::now() - sent).count();
        if (reply.value(key::ok, false) != true) {
            state.SkipWithError("connect failed");
            break;
        }
        json lines =
            daemon.ask({{key::cmd, cmd::log}, {key::daemon, true}, {key::lines, 10}})[key::lines];
        const double share = roundTrip - timingField(lines, "check ") - timingField(lines, "wait ");
        state.SetIterationTime(share);
        daemon.ask({{key::cmd, cmd::disconnect}});
    }
}
BENCHMARK(BM_ConnectDaemonShare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

long residentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Resident memory of a started daemon with nothing to do (its watchers and socket running).
void BM_IdleDaemonRss(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for the daemon's private namespaces");
        return;
    }
    IsolatedDaemon daemon;
    daemon.ask({{key::cmd, cmd::status}});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long kb = 0;
    for (auto _ : state) kb = residentKilobytes(daemon.pid());
    state.counters["VmRSS_kB"] = static_cast<double>(kb);
}
BENCHMARK(BM_IdleDaemonRss)->Iterations(1);

}  // namespace
