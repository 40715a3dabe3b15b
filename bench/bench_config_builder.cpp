// Building the engine document for a large subscription: every connect and server switch pays it.
#include <benchmark/benchmark.h>

#include "App/VPN/SingboxConfigBuilder.hpp"
#include "App/VPN/SplitTunnelRules.hpp"

namespace {

using nimbra::vpn::Json;
using namespace nimbra::vpn;

// One server of each common kind, in turn, sized like the backend's outbounds.
std::string outbound(int i) {
    const std::string tag = "srv-" + std::to_string(i);
    const std::string address =
        "203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    Json o;
    // With 500 servers each of the four kinds occurs 125 times.
    switch (i % 4) {
        case 0:
            // The number added to i has twelve digits, so the last group of the uuid keeps its
            // proper length for any realistic index.
            o = {{"type", "vless"},
                 {"tag", tag},
                 {"server", address},
                 {"server_port", 443},
                 {"uuid", "b8c1e2d4-0000-4000-8000-" + std::to_string(100000000000 + i)},
                 {"flow", "xtls-rprx-vision"},
                 {"tls",
                  {{"enabled", true},
                   {"server_name", "www.example.com"},
                   {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                   {"reality",
                    {{"enabled", true},
                     {"public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"},
                     {"short_id", "0123456789abcdef"}}}}}};
            break;
        case 1:
            o = {{"type", "trojan"},
                 {"tag", tag},
                 {"server", address},
                 {"server_port", 443},
                 {"password", "p" + tag},
                 {"tls", {{"enabled", true}, {"server_name", "cdn.example.com"}}},
                 {"transport", {{"type", "grpc"}, {"service_name", "tunnel"}}}};
            break;
        case 2:
            o = {{"type", "hysteria2"},
                 {"tag", tag},
                 {"server", address},
                 {"server_port", 443},
                 {"password", "p" + tag},
                 {"up_mbps", 100},
                 {"down_mbps", 500},
                 {"tls", {{"enabled", true}, {"server_name", "hy.example.com"}}}};
            break;
        default:
            // Unlike the other three kinds, this one has no server or server_port at the top: the
            // address there is the tunnel's own, and the server's stands in the single entry of
            // the peers array.
            o = {{"type", "wireguard"},
                 {"tag", tag},
                 {"address", {"10.7.0.2/32", "fd00::2/128"}},
                 {"private_key", "cHFqouR8HSjqsROokTEdbWBtJZoncpv7QUJmv0U0CSU="},
                 {"peers",
                  {{{"address", address},
                    {"port", 51820},
                    {"public_key", "cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5MDAwMDA="},
                    {"allowed_ips", {"0.0.0.0/0", "::/0"}}}}}};
    }
    return o.dump();
}

// The complete input of one build. All of it is fixed except the number of servers, so results for
// the same count are comparable between runs.
struct Subscription {
    TunnelConfig config;
    ControlBypass::Credentials bypass{41234, "Ab3dEf6hIj9k", "Zx8cVb7nMq6wEr5tYu4iOp3aSd2fGh1j"};
    std::vector<std::string> controlHosts{"api.nimbra-vpn.eu", "pay.nimbra-vpn.eu:443",
                                          "198.51.100.7"};
    DnsBackup legs{
        42000,
        {"0f8e1d2c-3b4a-4596-8877-665544332211", "1f8e1d2c-3b4a-4596-8877-665544332212",
         "2f8e1d2c-3b4a-4596-8877-665544332213", "3f8e1d2c-3b4a-4596-8877-665544332214"}};
    SplitTunnelRules::Environment programs{{"/opt/nimbra/NimbraVPN"}};

    explicit Subscription(int servers) {
        for (int i = 0; i < servers; ++i) {
            // The outbound is handed over as serialised text, not as a Json value.
            config.servers.push_back(
                TunnelServer{"srv-" + std::to_string(i), "Server", "nl", outbound(i)});
        }
        // DNS choice, port hopping and split tunnelling are all set, so that the document is built
        // with these options on. The two excluded programs differ in form: one path names a file
        // and has no third value, the other ends in a slash and has one.
        config.dns = nimbra::data::DnsCatalog::spec("google-doh");
        config.portHopping = true;
        config.split = {true,
                        nimbra::data::SplitTunnel::Mode::exclude,
                        {{"/usr/lib/example-browser/example-browser", "Browser", std::nullopt},
                         {"/opt/Mail/", "Mail", "org.example.Mail.desktop"}}};
    }

    // Const, so every iteration starts from the same unchanged input and returns a new document.
    Json build() const {
        return SingboxConfigBuilder::build(config, bypass, controlHosts,
                                           std::string("/opt/nimbra/sing-box"), legs, programs);
    }
};

void BM_BuildDocument(benchmark::State& state) {
    // The count comes from Arg, here 500. The input is made before the loop, which keeps the
    // serialising of the sample outbounds out of the figure.
    const Subscription subscription(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Json document = subscription.build();
        benchmark::DoNotOptimize(document);
    }
    // Takes the count from the list actually built, so the label stays right when Arg changes.
    state.SetLabel(std::to_string(subscription.config.servers.size()) +
                   " servers, automatic choice, every piece");
}
BENCHMARK(BM_BuildDocument)->Arg(500)->Unit(benchmark::kMillisecond);

// The document as the daemon client sends it.
void BM_BuildAndSerialise(benchmark::State& state) {
    const Subscription subscription(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The temporary document is also destroyed within the iteration, so its release is part of
        // the time. Set against BM_BuildDocument at the same count, the difference is roughly the
        // cost of dump().
        const std::string text = subscription.build().dump();
        // Overwritten each time: the input does not change, so the last size stands for all
        // iterations.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndSerialise)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
