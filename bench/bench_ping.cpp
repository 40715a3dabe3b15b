// Round trip of a "ping" request over the daemon's real unix socket, served by the socket
// server and dispatcher in this process.
#include "Daemon/CommandHandler.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"
#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace nimbra::daemon;

struct Daemon {
    Daemon() {
        std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        singbox = std::make_shared<SingboxProcess>((dir / "sing-box").string(), dir / "work");
        commands = std::make_shared<CommandHandler>(singbox);
        server =
            SocketServer::create([this](const nlohmann::json& r) { return commands->handle(r); },
                                 [this](const nlohmann::json& r) { commands->interrupt(r); });
        server->listen((dir / "d.sock").string());
    }
    ~Daemon() {
        server.reset();
        fs::remove_all(dir);
    }
    std::string socket() const { return (dir / "d.sock").string(); }
    fs::path dir;
    std::shared_ptr<SingboxProcess> singbox;
    std::shared_ptr<CommandHandler> commands;
    std::shared_ptr<SocketServer> server;
};

const nlohmann::json ping = {{nimbra::protocol::key::cmd, nimbra::protocol::cmd::ping}};

// The application's way: one connection per request.
void BM_PingNewConnection(benchmark::State& state) {
    Daemon daemon;
    for (auto _ : state)
        if (!nimbra::protocol::exchange(ping, daemon.socket(), 5.0).delivered())
            state.SkipWithError("no reply");
}
BENCHMARK(BM_PingNewConnection)->UseRealTime();

void BM_PingSameConnection(benchmark::State& state) {
    Daemon daemon;
    nimbra::protocol::Connection connection(daemon.socket(), 5.0);
    for (auto _ : state)
        if (!connection.request(ping).delivered()) state.SkipWithError("no reply");
}
BENCHMARK(BM_PingSameConnection)->UseRealTime();

}  // namespace
