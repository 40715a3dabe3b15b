// Decoding a subscription reply with 500 servers, from its text and from a parsed document.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "App/Data/Models/Subscription.hpp"

namespace {

using nimbra::data::Json;
using nimbra::data::SubscriptionResponse;

// The shape follows i modulo 3, so a reply mixes three protocols with different keys and nesting
// instead of repeating one record. For 500 servers, i runs from 0 to 499 and gives 167 vless, 167
// hysteria2 and 166 wireguard entries. Tag and host carry i, so they differ from server to server.
Json outbound(int i) {
    const std::string tag = "srv-" + std::to_string(i);
    const std::string host = "node" + std::to_string(i) + ".edge.example.net";
    switch (i % 3) {
        case 0:
            return Json{{"type", "vless"},
                        {"tag", tag},
                        {"server", host},
                        {"server_port", 443},
                        {"uuid", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
                        {"flow", "xtls-rprx-vision"},
                        {"tls",
                         {{"enabled", true},
                          {"server_name", host},
                          {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                          {"reality",
                           {{"enabled", true},
                            {"public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"},
                            {"short_id", "0123456789abcdef"}}}}},
                        {"multiplex", {{"enabled", false}}}};
        case 1:
            return Json{{"type", "hysteria2"},
                        {"tag", tag},
                        {"server", host},
                        {"server_port", 8443},
                        {"up_mbps", 100},
                        {"down_mbps", 500},
                        {"password", "p4ssw0rd-" + std::to_string(i)},
                        {"obfs", {{"type", "salamander"}, {"password", "obfs-secret"}}},
                        {"tls", {{"enabled", true}, {"server_name", host}, {"alpn", {"h3"}}}}};
        // Unlike the two shapes above, this one has no server or port at its top level: the host
        // sits inside the peers entry, one level deeper.
        default:
            return Json{{"type", "wireguard"},
                        {"tag", tag},
                        {"local_address", {"172.16.0.2/32", "fd01:5ca1:ab1e::2/128"}},
                        {"private_key", "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="},
                        {"mtu", 1280},
                        {"peers",
                         {{{"server", host},
                           {"server_port", 51820},
                           {"public_key", "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="},
                           {"allowed_ips", {"0.0.0.0/0", "::/0"}},
                           {"address", host}}}}};
    }
}

// Builds the reply as a document in memory; the benchmarks call it before their loops, so its cost
// is not in any measured time. The same serverCount gives the same content, which keeps runs
// comparable.
Json subscriptionReply(int serverCount) {
    static const char* const countries[] = {"de", "nl", "fi", "us", "jp",
                                            "sg", "gb", "fr", "se", "pl"};
    Json servers = Json::array();
    for (int i = 0; i < serverCount; ++i) {
        const std::string country = countries[i % 10];
        // The names hold several scripts, so the text form contains multi-byte UTF-8 and not just
        // ASCII. The protocol is read from the same outbound(i) that is stored beside it, so the
        // two agree.
        Json server{{"id", "srv-" + std::to_string(i)},
                    {"name", "Location " + std::to_string(i)},
                    {"country", country},
                    {"names",
                     {{"en", "Location " + std::to_string(i)},
                      {"ru", "Локация " + std::to_string(i)},
                      {"de", "Standort"},
                      {"fr", "Emplacement"},
                      {"es", "Ubicación"},
                      {"zh-CN", "位置"},
                      {"zh-TW", "位置"},
                      {"ja", "ロケーション"}}},
                    {"flag_path", "/static/flags/" + country + ".svg"},
                    {"protocol", outbound(i)["type"]},
                    {"outbound", outbound(i)}};
        // The key is present on 20 of 500 servers (0, 25, up to 475) and absent, not false, on the
        // others, so a decode meets both forms.
        if (i % 25 == 0) {
            server["locked"] = true;
        }
        servers.push_back(std::move(server));
    }
    // Identifiers and amounts come in both JSON forms: the renewal has a numeric invoice_id and a
    // text amount, the unpaid invoice a text invoice_id and a numeric amount.
    return Json{{"updated_at", "2024-05-01T10:00:00Z"},
                {"servers", std::move(servers)},
                {"renewal",
                 {{"invoice_id", 104233},
                  {"due_at", "2024-06-01"},
                  {"amount", "19.90"},
                  {"currency", "EUR"},
                  {"credit_applied", "2.50"}}},
                {"plan",
                 {{"is_trial", false},
                  {"traffic_limit_mb", 102400},
                  {"traffic_used_mb", 2048},
                  {"traffic_reset", "daily"}}},
                {"expires_at", "2024-06-01T00:00:00Z"},
                {"devices", {{"count", 2}, {"limit", 5}}},
                {"unpaid_invoice", {{"invoice_id", "u-77"}, {"amount", 4.5}, {"currency", "EUR"}}}};
}

// Each iteration parses the text and decodes the result. BM_DecodeFromDocument times the decode
// alone on the same content, so the gap between the two is roughly the cost of parsing.
void BM_DecodeFromText(benchmark::State& state) {
    const std::string body = subscriptionReply(static_cast<int>(state.range(0))).dump();
    for (auto _ : state) {
        auto reply = SubscriptionResponse::decode(Json::parse(body));
        // Without this the compiler could drop a result that nothing reads, and with it part of
        // the work being timed.
        benchmark::DoNotOptimize(reply);
    }
    // The total is iterations times the size of one body, from which the library reports
    // throughput in bytes of JSON text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeFromDocument(benchmark::State& state) {
    // Const and shared by the iterations, so decode has to leave its input unchanged.
    const Json document = subscriptionReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto reply = SubscriptionResponse::decode(document);
        benchmark::DoNotOptimize(reply);
    }
}

// Writing the cache's text, each time beside a decode of the same text: counters encode_ms and
// decode_ms (medians) and ratio (median of encode / decode).
void BM_EncodeForCache(benchmark::State& state) {
    const auto reply =
        SubscriptionResponse::decode(subscriptionReply(static_cast<int>(state.range(0))));
    // The text to decode is the encoder's own output, not the built reply, so the decode side
    // reads what the encode side writes.
    const std::string body = reply.encode().dump();
    std::vector<double> encodeMs, decodeMs, ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto text = reply.encode().dump();
        const double encode =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(text);
        start = std::chrono::steady_clock::now();
        auto decoded = SubscriptionResponse::decode(Json::parse(body));
        const double decode =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(decoded);
        // SetIterationTime takes seconds while encode is in milliseconds: 3 ms is passed as 0.003.
        // The decode in the same iteration is left out of the reported time and shows up just in
        // the counters.
        state.SetIterationTime(encode / 1000.0);
        encodeMs.push_back(encode);
        decodeMs.push_back(decode);
        // Dividing within one iteration compares two neighbouring measurements, so a slow phase of
        // the machine tends to affect both sides and largely cancels out.
        ratios.push_back(encode / decode);
    }
    // Takes its vector by value, so sorting leaves the caller's samples in order. For an even
    // count it returns the upper of the two middle values: with 60 samples that is index 30, the
    // 31st smallest.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["encode_ms"] = median(encodeMs);
    state.counters["decode_ms"] = median(decodeMs);
    state.counters["ratio"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_DecodeFromText)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFromDocument)->Arg(500)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library use the time passed to SetIterationTime; without it the decode
// would be counted too. The fixed 60 iterations set the number of samples behind the medians.
BENCHMARK(BM_EncodeForCache)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
