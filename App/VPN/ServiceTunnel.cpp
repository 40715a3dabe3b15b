/*
 * Carries a variant list from JSON bytes to a finished engine document. Bytes are parsed into a
 * set of domains and variants; the stored file is used when it parses, else the built-in one. The
 * variants are then ordered for one start, each chosen one is paired with a local port and a user
 * of its own, and the result becomes the document's inbounds, outbounds and route rules. The steps
 * share no state except the built-in list, which is read once and kept.
 */
#include "App/VPN/ServiceTunnel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QStandardPaths>

#include "App/Data/ClientCountry.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "Shared/Base/PrivatePath.hpp"

namespace nimbra::vpn {

namespace {

// Uses the root locale, so the result doesn't depend on the user's language: under Turkish rules
// "I" would become a dotless "ı". The region comparisons in order() expect exactly "cn" and "ru".
std::string lowerCased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string upperCased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// A missing id, outbound or type drops the entry, but a region that is missing or not text only
// leaves it "". The outbound is copied whole, so settings that aren't checked here still reach the
// engine.
std::optional<ServiceTunnel> readTunnel(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto id = entry.find("id");
    // The type check must come first: get_ref throws when the value is not text.
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return std::nullopt;
    const auto outbound = entry.find("outbound");
    if (outbound == entry.end() || !outbound->is_object()) return std::nullopt;
    const auto type = outbound->find("type");
    if (type == outbound->end() || !type->is_string() ||
        type->get_ref<const std::string&>().empty())
        return std::nullopt;
    ServiceTunnel tunnel{id->get<std::string>(), "", *outbound};
    const auto region = entry.find("region");
    if (region != entry.end() && region->is_string())
        tunnel.region = lowerCased(region->get<std::string>());
    return tunnel;
}

// Returns a reference in both cases, so the fallback has to be static, and `object` must outlive
// the loop that walks the result.
const Json& arrayAt(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// An unreadable file and an unusable list look the same to the caller, which lets current() fall
// back in both cases.
std::optional<ServiceTunnelSet> parseFile(const std::filesystem::path& path) {
    const auto bytes = data::PrivatePath::readFile(path);
    if (!bytes) return std::nullopt;
    return ServiceTunnelSet::parse(*bytes);
}

}  // namespace

std::optional<ServiceTunnelSet> ServiceTunnelSet::parse(std::string_view bytes) {
    const Json json = data::parseJson(bytes);
    if (!json.is_object()) return std::nullopt;
    ServiceTunnelSet set;
    for (const Json& domain : arrayAt(json, "domains")) {
        if (domain.is_string() && !domain.get_ref<const std::string&>().empty())
            set.domains.push_back(domain.get<std::string>());
    }
    for (const Json& entry : arrayAt(json, "tunnels")) {
        if (auto tunnel = readTunnel(entry)) set.tunnels.push_back(std::move(*tunnel));
    }
    // Half a list counts as none, so current() moves on to the built-in one instead of returning a
    // set that could route nothing.
    if (set.domains.empty() || set.tunnels.empty()) return std::nullopt;
    return set;
}

ServiceTunnels::ServiceTunnels(std::filesystem::path storedFile, std::filesystem::path builtinFile)
    : stored_(std::move(storedFile)), builtinFile_(std::move(builtinFile)) {}

// Parsing is only a gate here: its result is discarded and the raw bytes are stored, including
// fields that parse() ignores. A list that current() would refuse therefore can't replace a usable
// one.
void ServiceTunnels::save(std::string_view bytes) const {
    if (!ServiceTunnelSet::parse(bytes)) return;
    // The application's data folder, private like the other stores that live in it.
    if (!data::PrivatePath::ensureFolder(stored_.parent_path()).ok) return;
    data::PrivatePath::writePrivateAtomically(stored_, bytes);
}

std::optional<ServiceTunnelSet> ServiceTunnels::current() const {
    if (auto stored = parseFile(stored_)) return stored;
    return builtin();
}

const std::optional<ServiceTunnelSet>& ServiceTunnels::builtin() const {
    // Callers that arrive together wait for the one reading. After that builtin_ is not written
    // again, so the reference can be shared without a lock. A failed read is remembered too and
    // not retried.
    std::call_once(builtinOnce_, [this] { builtin_ = parseFile(builtinFile_); });
    return builtin_;
}

std::filesystem::path ServiceTunnels::defaultStoredFile() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(base.toStdString()) / "eu.nimbra-vpn.mac" / "service_tunnels.json";
}

std::filesystem::path ServiceTunnels::builtinFileBeside(
    const std::filesystem::path& executableDir) {
    const auto inBuildTree = executableDir / "service_tunnels.json";
    std::error_code ignored;
    // The error_code overload turns a failed lookup into "not there" instead of an exception. For
    // "/opt/app/bin" the fallback is "/opt/app/share/nimbra-vpn/service_tunnels.json", returned
    // without checking that it exists.
    if (std::filesystem::is_regular_file(inBuildTree, ignored)) return inBuildTree;
    return executableDir.parent_path() / "share" / "nimbra-vpn" / "service_tunnels.json";
}

std::vector<ServiceTunnel> ServiceTunnelPlan::order(const std::vector<ServiceTunnel>& tunnels,
                                                    const std::optional<std::string>& country,
                                                    const std::optional<std::string>& lastGood,
                                                    std::string_view timeZone) {
    std::vector<ServiceTunnel> kept;
    if (country) {
        const std::string code = upperCased(*country);
        // Any other country gives "", which skips the filter and keeps every variant.
        const std::string region = code == "CN" ? "cn" : code == "RU" ? "ru" : "";
        if (!region.empty()) {
            std::copy_if(tunnels.begin(), tunnels.end(), std::back_inserter(kept),
                         [&](const ServiceTunnel& t) { return t.region == region; });
        }
    }
    if (kept.empty()) kept = tunnels;

    const auto& china = data::ClientCountry::chinaTimeZones();
    // The time zone only affects the sorting; unlike the country it removes nothing.
    const std::string preferred = china.find(timeZone) != china.end() ? "cn" : "ru";
    // A stable sort keeps the server's order as the last key.
    std::stable_sort(kept.begin(), kept.end(), [&](const ServiceTunnel& a, const ServiceTunnel& b) {
        // With no country, last good "b", a time zone outside China and the variants a (cn), b
        // (cn), c (ru), d (ru), the result is b, c, d, a. A last good id that the country filter
        // removed has no effect. Variants equal in both keys compare false both ways, as the sort
        // requires.
        const bool aGood = lastGood && a.id == *lastGood;
        const bool bGood = lastGood && b.id == *lastGood;
        if (aGood != bGood) return aGood;
        return a.region == preferred && b.region != preferred;
    });
    return kept;
}

ServiceTunnelCandidate ServiceTunnelCandidate::withFreshUser(ServiceTunnel tunnel, int port) {
    return {std::move(tunnel), port, ControlBypass::token(12), ControlBypass::token(32)};
}

// The index ties the pieces together: a connection to candidate 0's port enters at "svc-in-0", and
// its rule sends it to "svc-out-0".
Json ServiceTunnelConfig::build(const std::vector<ServiceTunnelCandidate>& candidates,
                                const std::vector<std::string>& domains, const Json& dns) {
    Json inbounds = Json::array();
    Json outbounds = Json::array();
    Json rules = Json::array();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        inbounds.push_back(Json{{"type", "mixed"},
                                {"tag", inboundTag(i)},
                                {"listen", "127.0.0.1"},
                                {"listen_port", candidate.port},
                                {"users", Json::array({Json{{"username", candidate.username},
                                                            {"password", candidate.password}}})}});
        Json outbound = candidate.tunnel.outbound;
        // Overwrites any tag the server supplied: the rule below finds the outbound by this name,
        // and two variants with the same tag would clash.
        outbound["tag"] = outboundTag(i);
        outbounds.push_back(std::move(outbound));
        // Both conditions must hold, the inbound and the domain, so a listed domain leaves through
        // the variant whose port was used. Other domains match no rule and fall through to
        // "final".
        rules.push_back(Json{{"inbound", Json::array({inboundTag(i)})},
                             {"domain_suffix", domains},
                             {"action", "route"},
                             {"outbound", outboundTag(i)}});
    }
    outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});

    // The resolver is named by its tag, so the tag is read from the same object that goes into the
    // server list below.
    const auto tag = dns.find("tag");
    const std::string resolver =
        tag != dns.end() && tag->is_string() ? tag->get<std::string>() : "remote";
    return Json{{"log", Json{{"disabled", true}}},
                {"dns", Json{{"servers", Json::array({dns})}}},
                {"inbounds", std::move(inbounds)},
                {"outbounds", std::move(outbounds)},
                {"route", Json{{"rules", std::move(rules)},
                               {"final", "direct"},
                               {"default_domain_resolver", resolver}}}};
}

}  // namespace nimbra::vpn
