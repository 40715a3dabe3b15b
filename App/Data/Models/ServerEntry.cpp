/*
 * Reads server entries, judges whether their outbound is usable, and chooses the names they are
 * shown and logged under. The outbound stays raw JSON until a method parses it, so an unreadable
 * one yields a false or empty answer there. The naming methods try several sources in turn and
 * take the first usable one; tariffTierName does the same for plans.
 */
#include "App/Data/Models/ServerEntry.hpp"

#include <cctype>

#include <algorithm>

#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/RegionNames.hpp"
#include "App/Data/Models/TextUtil.hpp"

namespace nimbra::data {

namespace {

using Names = std::optional<std::map<std::string, std::string>>;

// Treats an empty translation like a missing one, so callers move on to their next source and do
// not show a blank name.
std::optional<std::string> nonEmptyName(const Names& names, const std::string& key) {
    if (!names) {
        return std::nullopt;
    }
    const auto it = names->find(key);
    if (it == names->end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The pointer leads into the given object, which must outlive it. Null stands for both a missing
// member and one that is not a string.
const Json* stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

// The id, name, country and outbound must be present. The other members may be missing, but one of
// the wrong type still fails the entry.
ServerEntry ServerEntry::decode(const Json& json) {
    const Json& o = expectObject(json);
    ServerEntry entry;
    entry.id = decodeRequired<std::string>(o, "id");
    entry.name = decodeRequired<std::string>(o, "name");
    entry.country = decodeRequired<std::string>(o, "country");
    entry.names = decodeOptional<std::map<std::string, std::string>>(o, "names");
    entry.outbound = decodeRequired<RawJSON>(o, "outbound");
    entry.locked = decodeOptional<bool>(o, "locked");
    entry.flagUrl = decodeOptional<std::string>(o, "flag_url");
    entry.flagPath = decodeOptional<std::string>(o, "flag_path");
    entry.protocolName = decodeOptional<std::string>(o, "protocol");
    return entry;
}

Json ServerEntry::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "name", name);
    encodeRequired(out, "country", country);
    encodeOptional(out, "names", names);
    encodeRequired(out, "outbound", outbound);
    encodeOptional(out, "locked", locked);
    encodeOptional(out, "flag_url", flagUrl);
    encodeOptional(out, "flag_path", flagPath);
    encodeOptional(out, "protocol", protocolName);
    return out;
}

// A non-empty path takes precedence over the ready address; the address is used when the path is
// missing or empty.
std::optional<std::string> ServerEntry::flagImageUrl() const {
    if (!flagPath || flagPath->empty()) {
        return flagUrl;
    }
    if (flagPath->starts_with("http")) {
        return flagPath;
    }
    // Trailing slashes are stripped so that the join has exactly one: base "B//" gives "B/f.png"
    // for both "/f.png" and "f.png".
    std::string base = backendBase();
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return flagPath->front() == '/' ? base + *flagPath : base + "/" + *flagPath;
}

// Works by exclusion, cheapest test first. A missing lock flag counts as unlocked.
bool ServerEntry::isSelectable() const {
    if (locked.value_or(false)) {
        return false;
    }
    // Kept in a local for the whole method, because the type pointers below lead into it.
    const auto value = outbound.parsed();
    if (!value || !value->is_object()) {
        return false;
    }
    const Json* type = stringMember(*value, "type");
    if (type == nullptr || !isOneOf(supportedOutboundTypes, type->get_ref<const std::string&>())) {
        return false;
    }
    // The remaining checks concern hysteria2 alone; the other supported types are accepted here.
    if (*type != "hysteria2") {
        return true;
    }
    const auto obfs = value->find("obfs");
    if (obfs == value->end() || !obfs->is_object()) {
        return true;
    }
    const Json* obfsType = stringMember(*obfs, "type");
    // "salamander" passes and another text fails, while an "obfs" without a text type passes.
    return obfsType == nullptr ||
           isOneOf(supportedHysteriaObfs, obfsType->get_ref<const std::string&>());
}

// Reads the type from the outbound and not from protocolName, so it can differ from the protocol
// that logName prints.
std::string ServerEntry::protocolLabel() const {
    const auto value = outbound.parsed();
    if (!value || !value->is_object()) {
        return {};
    }
    const Json* type = stringMember(*value, "type");
    if (type == nullptr) {
        return {};
    }
    return capitalizedWords(type->get_ref<const std::string&>());
}

// Falls back from the English translation to the region's English name, then to the raw name. The
// country is upper-cased because regionName rejects lower case: "de" becomes "DE", then "Germany".
std::string ServerEntry::eventName() const {
    if (auto english = nonEmptyName(names, "en")) {
        return *english;
    }
    if (auto region = regionName(asciiUpper(country), "en")) {
        return *region;
    }
    return name;
}

std::vector<std::string> ServerEntry::exitAddresses() const {
    std::vector<std::string> out;
    const auto value = outbound.parsed();
    if (!value || !value->is_object()) {
        return out;
    }
    if (const Json* server = stringMember(*value, "server")) {
        out.push_back(server->get<std::string>());
    }
    const auto peers = value->find("peers");
    // One peer that is not an object discards the whole peer list, but the server address stays:
    // server "a" with peers [{"address": "b"}, 5] gives just "a".
    if (peers == value->end() || !peers->is_array() ||
        !std::all_of(peers->begin(), peers->end(), [](const Json& p) { return p.is_object(); })) {
        return out;
    }
    for (const Json& peer : *peers) {
        if (const Json* address = stringMember(peer, "address")) {
            out.push_back(address->get<std::string>());
        }
    }
    return out;
}

// The order of the checks is the priority. An unavailable server gets its notice before any name
// is considered; a missing protocol never equals "unavailable".
std::string ServerEntry::displayName(const LocalizationProvider& l10n) const {
    if (protocolName == "unavailable") {
        return l10n.string("server_unavailable_title");
    }
    if (auto own = nonEmptyName(names, l10n.backendNameKey())) {
        return *own;
    }
    // Must come before the region lookup, which would otherwise label such a server with its
    // country.
    if (asciiLower(name).find("youtube") != std::string::npos) {
        return l10n.string("server_youtube_adfree");
    }
    if (auto region = regionName(asciiUpper(country), l10n.code())) {
        return *region;
    }
    if (auto english = nonEmptyName(names, "en")) {
        return *english;
    }
    return id;
}

// Without a protocol the brackets hold a question mark, as in "Germany [?]".
std::string ServerEntry::logName() const {
    return eventName() + " [" + protocolName.value_or("?") + "]";
}

// A translation in the interface language beats the device limit, and the limit beats the English
// name. Limits match exactly: 5 gives the family tier, while 3 matches none and goes on to the
// English name, then to the raw text.
std::string tariffTierName(const std::optional<std::map<std::string, std::string>>& names,
                           std::optional<std::int64_t> deviceLimit, std::string_view raw,
                           const LocalizationProvider& l10n) {
    if (auto own = nonEmptyName(names, l10n.backendNameKey())) {
        return *own;
    }
    if (deviceLimit) {
        switch (*deviceLimit) {
            case 10:
                return l10n.string("tier_max");
            case 5:
                return l10n.string("tier_family");
            case 2:
                return l10n.string("tier_standard");
            default:
                break;
        }
    }
    if (auto english = nonEmptyName(names, "en")) {
        return *english;
    }
    return std::string(raw);
}

}  // namespace nimbra::data
