/*
 * Answers the HTTP requests of a demo backend and its account sites from JSON held in memory.
 * load() reads a seed from a directory and copies it into live accounts, which requests then
 * change and reset() puts back. A client signs in through a site's authorize and token steps, gets
 * a bearer token tied to that site, and the backend uses the token to pick the account a request
 * works on. Payments, top-ups, plan purchases and plan cancellations are passed on to the billing
 * and purchase functions with that account. One mutex, taken in the public methods, covers all of
 * this state.
 */
#include "tools/nimbra-devservice/ApiState.hpp"

#include "tools/nimbra-devservice/Billing.hpp"
#include "tools/nimbra-devservice/BillingCancel.hpp"
#include "tools/nimbra-devservice/BillingPurchase.hpp"
#include "tools/nimbra-devservice/BillingTopUp.hpp"
#include "tools/nimbra-devservice/SitePages.hpp"

#include "Shared/Base/Text.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nimbra::devservice {

using nlohmann::json;

// The backend's error form, a nested object: {"error": {"code": ..., "message": ...}}. The token
// endpoint uses the flat form of oauthFail() instead, so the two are not interchangeable for a
// client.
json errorBody(std::string_view code, std::string_view message) {
    return json{{"error", {{"code", code}, {"message", message}}}};
}

namespace {

// load() builds file names from these ids, for "eu" app-config-eu.json and account-eu.json. A site
// added here needs both files, or loading throws.
constexpr std::array<std::string_view, 2> kSites{"eu", "ru"};
// In seconds, sent to the client as expires_in: 3600 is one hour.
constexpr int kTokenLifetime = 3600;

// Both an unreadable file and malformed JSON end in a runtime_error that carries the path, since
// the parser's own message does not say which file it was reading.
json readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

// Requests carry any bytes: what is not UTF-8 is written as U+FFFD rather than failing the
// whole answer.
void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Returns void so that handlers can write "return fail(...)" and leave in one statement.
void fail(httplib::Response& res, int status, std::string_view code, std::string_view message) {
    reply(res, status, errorBody(code, message));
}

// The token endpoint's error form (RFC 6749, 5.2).
void oauthFail(httplib::Response& res, int status, std::string_view error,
               std::string_view description) {
    res.set_header("Cache-Control", "no-store");
    reply(res, status, {{"error", error}, {"error_description", description}});
}

// Unpadded base64 with the URL alphabet. Bytes enter the buffer from the right and leave in groups
// of six bits, so the length is the bit count divided by six, rounded up.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Older bits may be shifted out at the top of the 32-bit buffer. They have been written
        // already: fewer than six bits are pending when a new byte comes in.
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3f];
        }
    }
    if (bits > 0) {
        // The left-over bits are filled up with zeros on the right. A single byte 0xFF first gives
        // 63, "_", and leaves two bits; shifted by four they give 48, "w", so the result is "_w".
        out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
    }
    return out;
}

// Serves for authorization codes, access tokens and refresh tokens alike. 32 bytes are 256 bits,
// which base64url turns into 43 characters that need no escaping in a URL or header.
std::string randomToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return base64url(bytes, sizeof bytes);
}

// The S256 transformation of RFC 7636: base64url of SHA-256 over the verifier's text.
std::string s256(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // SHA-256 yields 32 bytes, so the text is 43 characters long, the same length
    // isChallengeText() demands of the client's challenge.
    return base64url(digest, size);
}

// Takes unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can have. Shared by the verifier check and percentEncode().
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 7636, 4.1: 43 to 128 unreserved characters.
bool isVerifierText(std::string_view text) {
    return text.size() >= 43 && text.size() <= 128 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return isUnreserved(c); });
}

// The shape of what s256() produces: exactly 43 characters of the base64url alphabet, without
// padding. Anything else could not match a verifier later, so authorize() refuses it early.
bool isChallengeText(std::string_view text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '_';
           });
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. A space turns into
// %20 and not into a plus sign: "a b" gives "a%20b".
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

// Decodes form text: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it is
// kept as it stands, so "5%" and "%zz" come through unchanged instead of failing.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // The isxdigit tests above guarantee two hex digits here, so stoi neither throws nor
            // exceeds 255.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of an application/x-www-form-urlencoded body; a repeated name keeps its first value.
std::map<std::string, std::string> formFields(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        // Moves past the separator before the pair is looked at, so the "continue" for an empty
        // pair cannot loop for ever. In "a=1&&b" the middle piece is skipped.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        // emplace() leaves an existing entry alone, which is what makes the first value win. A
        // name without "=" gets an empty value: "a=1&b&a=2" gives a as "1" and b as "". Splitting
        // comes before decoding, so an escaped "&" or "=" stays part of its field.
        fields.emplace(percentDecode(pair.substr(0, eq)), eq == std::string_view::npos
                                                              ? std::string()
                                                              : percentDecode(pair.substr(eq + 1)));
    }
    return fields;
}

std::string nowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // The re-entrant form writes into a local struct and not into storage shared between threads.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Accepts the text only when all of it is one decimal integer that fits 64 bits. "12" and "-3"
// pass; "12x", " 12", "+12" and an empty text give nothing.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The list element whose `key` holds the text `id`; nullptr when none does.
json* findById(json& list, std::string_view key, std::string_view id) {
    // The pointer leads into the list itself, so callers can change the element through it. Adding
    // to or erasing from the list may invalidate it. Elements without a text under the key are
    // passed over.
    for (json& element : list) {
        if (element.contains(key) && element[key].is_string() && element[key] == id) {
            return &element;
        }
    }
    return nullptr;
}

// Tests whether the object holds, under the key, a nested object naming this invoice, as in
// {"renewal": {"invoice_id": "A1"}} for "renewal" and "A1". The type checks come first because
// value() throws on anything but an object.
bool refersTo(const json& object, std::string_view key, std::string_view invoiceId) {
    return object.is_object() && object.contains(key) && object[key].is_object() &&
           object[key].value("invoice_id", "") == invoiceId;
}

// What an authorization code is bound to. token() compares the site, the redirect address and the
// challenge with these before it issues tokens.
struct Code {
    std::string site;
    std::string redirectUri;
    std::string challenge;
};

// A spent token keeps its entry with used set, so that presenting it again can be told apart from
// a token that was never issued.
struct Refresh {
    std::string site;
    bool used = false;
};

}  // namespace

// Holds the state and the handlers. Nothing in here locks: the public ApiState methods take the
// mutex first, and since it is not recursive, a handler that called one of them would deadlock.
// Handlers that return void have written their answer, success or error, by the time they return.
struct ApiState::Impl {
    std::mutex mutex;

    // The seed, as loaded.
    std::map<std::string, json, std::less<>> seedAccounts;  // by site id
    std::map<std::string, json, std::less<>> appConfigs;    // by site id
    json sites;
    json languages;
    std::map<std::string, json, std::less<>> languagePacks;  // by code
    std::map<std::string, json, std::less<>> resolveExtra;   // by lower-case e-mail

    // The live state.
    std::map<std::string, json, std::less<>> accounts;
    // Keyed by the code; an entry is added by authorize() and removed when token() has exchanged
    // it.
    std::map<std::string, Code> codes;
    std::map<std::string, std::string> accessTokens;  // token: site
    std::map<std::string, Refresh> refreshTokens;
    // Passed to the billing functions for payments and top-ups. restore() leaves it alone, so it
    // survives a reset.
    std::string gatewayBase;

    // Copies the seed, so later changes to the live accounts never reach it. Codes and tokens go
    // too, which signs every client out: an old bearer token gets 401 after a reset.
    void restore() {
        accounts = seedAccounts;
        codes.clear();
        accessTokens.clear();
        refreshTokens.clear();
    }

    // Records a fresh pair for the site. The caller makes sure the site has an account, because
    // backend() later looks the account up by the site stored here.
    IssuedTokens issue(const std::string& site) {
        IssuedTokens tokens{randomToken(), randomToken()};
        accessTokens.emplace(tokens.accessToken, site);
        refreshTokens.emplace(tokens.refreshToken, Refresh{site});
        return tokens;
    }

    // The site whose account the request's bearer token signs in; nothing without a valid one.
    std::optional<std::string> bearerSite(const httplib::Request& req) const {
        const std::string header = req.get_header_value("Authorization");
        constexpr std::string_view prefix = "Bearer ";
        // A missing header reads as empty text and fails this test as well. The comparison is
        // exact, so "bearer " in lower case is not accepted.
        if (!header.starts_with(prefix)) {
            return std::nullopt;
        }
        const auto it = accessTokens.find(header.substr(prefix.size()));
        if (it == accessTokens.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    // A required query item; answers 400 and gives nothing when it is missing.
    static std::optional<std::string> queryItem(const httplib::Request& req, httplib::Response& res,
                                                const char* name) {
        if (!req.has_param(name)) {
            fail(res, 400, "validation_error", std::string("\"") + name + "\" is required");
            return std::nullopt;
        }
        return req.get_param_value(name);
    }

    // The request's JSON object body; answers 400 and gives nothing otherwise.
    static std::optional<json> jsonBody(const httplib::Request& req, httplib::Response& res) {
        // Parsing without exceptions turns malformed text into a discarded value, so a bad body is
        // answered with 400 instead of throwing out of the handler.
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            fail(res, 400, "validation_error", "the body is no JSON object");
            return std::nullopt;
        }
        return body;
    }

    // A required text member of a JSON body; answers 400 and gives nothing otherwise.
    static std::optional<std::string> textMember(const json& body, httplib::Response& res,
                                                 const char* name) {
        if (!body.contains(name) || !body[name].is_string()) {
            fail(res, 400, "validation_error", std::string("\"") + name + "\" is a text");
            return std::nullopt;
        }
        return body[name].get<std::string>();
    }

    // ---- backend: no sign-in needed ------------------------------------------------------

    void resolveSite(const httplib::Request& req, httplib::Response& res) {
        const auto email = queryItem(req, res, "email");
        if (!email) {
            return;
        }
        // Both sides are lower-cased before comparing, and load() stores the resolveExtra keys in
        // lower case for the same reason.
        const std::string key = nimbra::text::asciiLower(*email);
        json found = json::array();
        for (const auto& [site, account] : accounts) {
            if (nimbra::text::asciiLower(account["profile"].value("email", "")) == key) {
                found.push_back(site);
            }
        }
        // The extra list is a fallback: an address that some live account uses is answered from
        // the accounts alone. An address known to neither gets an empty list with status 200, not
        // an error.
        if (found.empty()) {
            if (const auto it = resolveExtra.find(key); it != resolveExtra.end()) {
                found = it->second;
            }
        }
        reply(res, 200, {{"sites", found}, {"sites_version", sites.value("version", "")}});
    }

    void appConfig(const httplib::Request& req, httplib::Response& res) {
        // Served signed out as well (the service tunnel's probe reads it); a token sent must be
        // valid.
        if (req.has_header("Authorization") && !bearerSite(req)) {
            return fail(res, 401, "token_invalid", "the access token is not valid");
        }
        const std::string site =
            req.has_header("X-Nimbra-Site") ? req.get_header_value("X-Nimbra-Site") : "eu";
        // The site comes from the header or is "eu". A valid token does not choose it: the token
        // of another site still gets the configuration the header names.
        if (const auto it = appConfigs.find(site); it != appConfigs.end()) {
            return reply(res, 200, it->second);
        }
        fail(res, 404, "unknown_site", "no configuration for " + site);
    }

    void languagePack(std::string_view code, httplib::Response& res) {
        if (const auto it = languagePacks.find(code); it != languagePacks.end()) {
            return reply(res, 200, it->second);
        }
        fail(res, 404, "not_found", "no language pack \"" + std::string(code) + "\"");
    }

    // ---- backend: the signed-in account --------------------------------------------------

    void subscription(json& account, const httplib::Request& req, httplib::Response& res) {
        // This GET also changes state: a device id not seen before is registered on the account,
        // and the last-seen time is refreshed on each successful call.
        const auto deviceId = queryItem(req, res, "device_id");
        if (!deviceId) {
            return;
        }
        json& devices = account["devices"];
        json* device = findById(devices, "device_id", *deviceId);
        if (!device) {
            // The limit stops new devices only. With a limit of 3 and 3 devices present, a fourth
            // id gets 409 while the known three are still served. An account without a limit
            // counts as 0 and takes none.
            if (static_cast<std::int64_t>(devices.size()) >= account.value("device_limit", 0)) {
                return fail(res, 409, "device_limit_reached",
                            "every device place of the plan is taken");
            }
            const std::string name = req.get_param_value("device_name");
            devices.push_back({{"device_id", *deviceId},
                               {"name", name.empty() ? "Unnamed device" : name},
                               {"created_at", nowText()}});
            // Taken after the push, because growing the list may move its elements.
            device = &devices.back();
        }
        (*device)["last_seen_at"] = nowText();
        // A copy, so the device summary is part of the answer but not stored in the account's
        // subscription. The count already includes a device added above.
        json answer = account["subscription"];
        answer["devices"] = {{"count", devices.size()}, {"limit", account["device_limit"]}};
        reply(res, 200, answer);
    }

    void devices(json& account, const httplib::Request& req, httplib::Response& res) {
        const auto self = queryItem(req, res, "device_id");
        if (!self) {
            return;
        }
        // The mark depends on who asks, so it is set on a copy. If the given id is not in the
        // list, each device is marked false.
        json list = account["devices"];
        for (json& device : list) {
            device["is_current"] = device["device_id"] == *self;
        }
        reply(res, 200, {{"devices", list}});
    }

    void kickDevice(json& account, std::string_view id, const httplib::Request& req,
                    httplib::Response& res) {
        // The caller's own id must be present but is not compared with anything, so a device can
        // also remove itself.
        if (!queryItem(req, res, "self_device_id")) {
            return;
        }
        json& devices = account["devices"];
        const json* device = findById(devices, "device_id", id);
        if (!device) {
            return fail(res, 404, "device_not_found", "no such device");
        }
        // erase() wants an iterator, and findById() gave a pointer. JSON arrays lie in one block,
        // so the distance from the first element is the index: the third device gives 2.
        devices.erase(devices.begin() + (device - &devices[0]));
        reply(res, 200, {{"ok", true}});
    }

    void products(json& account, const httplib::Request& req, httplib::Response& res) {
        if (!queryItem(req, res, "device_id")) {
            return;
        }
        json answer{{"products", account["products"]}};
        // The member is left out, not sent as null, when the account has no coupon.
        if (account.contains("personal_coupon")) {
            answer["personal_coupon"] = account["personal_coupon"];
        }
        reply(res, 200, answer);
    }

    void notifications(json& account, const httplib::Request& req, httplib::Response& res) {
        const auto limitText = queryItem(req, res, "limit");
        if (!limitText) {
            return;
        }
        // "0", "-1", "ten" and "5x" are all refused here, so the limit below is at least 1.
        const auto limit = parseInteger(*limitText);
        if (!limit || *limit < 1) {
            return fail(res, 400, "validation_error", "\"limit\" is a positive whole number");
        }
        // Sorted and cut on a copy, newest id first; the account keeps its own order and its full
        // list.
        json list = account["notifications"];
        std::sort(list.begin(), list.end(),
                  [](const json& a, const json& b) { return a["id"] > b["id"]; });
        // Counted before the list is cut, so it covers the whole account. With five unread
        // notifications and a limit of 2, the answer holds two, unread_count is 5 and has_more is
        // true.
        std::int64_t unread = 0;
        for (const json& n : list) {
            unread += n.contains("read_at") ? 0 : 1;
        }
        // The highest id, since the list is in descending order; 0 stands for an empty list.
        const std::int64_t latest = list.empty() ? 0 : list.front()["id"].get<std::int64_t>();
        const bool more = static_cast<std::int64_t>(list.size()) > *limit;
        if (more) {
            // Runs only when the list is longer than the limit, so the start position lies inside
            // it.
            list.erase(list.begin() + *limit, list.end());
        }
        reply(res, 200,
              {{"notifications", list},
               {"unread_count", unread},
               {"latest_id", latest},
               {"has_more", more}});
    }

    void markRead(json& account, const httplib::Request& req, httplib::Response& res) {
        const auto body = jsonBody(req, res);
        if (!body) {
            return;
        }
        // Left empty it means all notifications, which is different from an empty list, which
        // chooses none. When the body has both "ids" and "all", "ids" decides.
        std::optional<std::vector<std::int64_t>> ids;
        if (body->contains("ids")) {
            const json& list = (*body)["ids"];
            if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const json& id) {
                    return id.is_number_integer();
                })) {
                return fail(res, 400, "validation_error", "\"ids\" is a list of whole numbers");
            }
            ids = list.get<std::vector<std::int64_t>>();
        } else if (body->value("all", json()) != true) {
            return fail(res, 400, "validation_error", "either \"ids\" or \"all\": true");
        }
        const std::string now = nowText();
        std::int64_t marked = 0;
        std::int64_t unread = 0;
        for (json& n : account["notifications"]) {
            // Ids that match no notification are ignored without an error.
            const bool chosen = !ids || std::find(ids->begin(), ids->end(),
                                                  n["id"].get<std::int64_t>()) != ids->end();
            // An earlier read time is kept, and such a notification does not count as marked. With
            // 3 read, 5 and 7 unread, the ids [3, 5] give marked 1 and unread_count 1.
            if (!n.contains("read_at") && chosen) {
                n["read_at"] = now;
                ++marked;
            }
            // Looks at the entry after the change above, so the count describes the state the
            // client sees next.
            unread += n.contains("read_at") ? 0 : 1;
        }
        reply(res, 200, {{"marked", marked}, {"unread_count", unread}});
    }

    void invoiceStatus(json& account, const httplib::Request& req, httplib::Response& res) {
        const auto id = queryItem(req, res, "invoice_id");
        if (!id) {
            return;
        }
        const json* invoice = findById(account["purchases"], "id", *id);
        if (!invoice) {
            return fail(res, 404, "invoice_not_found", "no such invoice");
        }
        reply(res, 200, {{"status", (*invoice)["status"]}});
    }

    // The parts of the account a cancellation can touch, sent along so the client can update its
    // view without asking again. Build it after the change, not before.
    static json refreshed(const json& account) {
        return {{"services", account["services"]},
                {"purchases", account["purchases"]},
                {"balance", account["balance"]}};
    }

    // Cancels an unpaid invoice and whatever waits for it.
    static void cancel(json& account, json& invoice) {
        // Callers check first that the invoice is unpaid; nothing here does. The invoice stays in
        // the purchases with its new status.
        invoice["status"] = "cancelled";
        const std::string id = invoice["id"].get<std::string>();
        for (json& service : account["services"]) {
            // A service may wait for the invoice under either key. Only a reference with this
            // invoice's id is dropped, so another pending invoice on the same service stays.
            for (const char* key : {"pending_upgrade", "pending_invoice"}) {
                if (refersTo(service, key, id)) {
                    service.erase(key);
                }
            }
        }
        for (const char* key : {"renewal", "unpaid_invoice"}) {
            if (refersTo(account["subscription"], key, id)) {
                account["subscription"].erase(key);
            }
        }
    }

    void cancelInvoice(json& account, const httplib::Request& req, httplib::Response& res) {
        // Either helper has already written the 400 when it gives nothing, so an empty id just
        // ends the handler without a second answer.
        const auto body = jsonBody(req, res);
        const auto id = body ? textMember(*body, res, "invoice_id") : std::nullopt;
        if (!id) {
            return;
        }
        json* invoice = findById(account["purchases"], "id", *id);
        if (!invoice) {
            return fail(res, 404, "invoice_not_found", "no such invoice");
        }
        // Anything but unpaid, an already cancelled invoice included, gives 409, so a repeated
        // request does not succeed twice.
        if ((*invoice)["status"] != "unpaid") {
            return fail(res, 409, "invoice_not_cancellable", "only an unpaid invoice is cancelled");
        }
        cancel(account, *invoice);
        reply(res, 200,
              {{"status", "cancelled"}, {"invoice_id", *id}, {"refresh", refreshed(account)}});
    }

    void cancelPendingUpgrade(json& account, const httplib::Request& req, httplib::Response& res) {
        const auto body = jsonBody(req, res);
        const auto id = body ? textMember(*body, res, "service_id") : std::nullopt;
        if (!id) {
            return;
        }
        json* service = findById(account["services"], "id", *id);
        if (!service) {
            return fail(res, 404, "service_not_found", "no such service");
        }
        if (!service->contains("pending_upgrade")) {
            return fail(res, 409, "no_pending_upgrade", "the service has no pending upgrade");
        }
        // Copied out first, because erasing the upgrade destroys the text it comes from.
        const std::string invoiceId = (*service)["pending_upgrade"].value("invoice_id", "");
        // Removed here and not left to cancel(), so the upgrade also goes when its invoice is not
        // found or no longer unpaid.
        service->erase("pending_upgrade");
        json* invoice = findById(account["purchases"], "id", invoiceId);
        // Cancelling the invoice too clears other references to it, for example on the
        // subscription. An invoice with another status keeps it.
        if (invoice && (*invoice)["status"] == "unpaid") {
            cancel(account, *invoice);
        }
        reply(res, 200,
              {{"status", "cancelled"}, {"service_id", *id}, {"refresh", refreshed(account)}});
    }

    void invoicePaymentMethods(json& account, std::string_view number, httplib::Response& res) {
        // The codes the payments answer too: the client closes its payment choice on them.
        json* invoice = findById(account["purchases"], "id", number);
        if (!invoice) {
            return fail(res, 404, "not_found", "no such invoice");
        }
        if ((*invoice)["status"] != "unpaid") {
            return fail(res, 409, "not_pending",
                        "the invoice is " + (*invoice)["status"].get<std::string>());
        }
        const std::string currency = (*invoice)["currency"].get<std::string>();
        // What is still owed, where the invoice says so, else the total. With a total of 10 and 4
        // remaining, the amount is 4, and a balance of 5 covers it.
        const double amount = invoice->value("remaining", invoice->value("total", 0.0));
        json methods = json::array();
        for (const json& method : account["payment_methods"]["methods"]) {
            const json& currencies = method["currencies"];
            // A method with an empty currency list takes any currency; otherwise the invoice's
            // currency must be listed.
            if (currencies.empty() ||
                std::find(currencies.begin(), currencies.end(), currency) != currencies.end()) {
                methods.push_back(method);
            }
        }
        // Stays 0 when the account has no balance in the invoice's currency; amounts in other
        // currencies are not converted.
        double available = 0;
        for (const json& balance : account["balance"]) {
            if (balance["currency"] == currency) {
                available = balance["amount"].get<double>();
            }
        }
        json answer{{"currency", currency},
                    {"amount", amount},
                    {"methods", methods},
                    {"balance_covers", available >= amount},
                    {"balance_available", available}};
        if (invoice->contains("credit_applied")) {
            answer["credit_applied"] = (*invoice)["credit_applied"];
        }
        reply(res, 200, answer);
    }

    // True means the response has been written, errors included; false means the path or method is
    // not one of the backend's and the response is untouched. Public paths are dealt with first,
    // then the signed-in ones are recognised, and only after that is the token checked.
    bool backend(const httplib::Request& req, httplib::Response& res) {
        if (!req.path.starts_with("/v1/")) {
            return false;
        }
        // Cuts "/v1" but keeps the slash, so "/v1/sites" is compared as "/sites".
        const std::string path = req.path.substr(3);
        const bool get = req.method == "GET";
        if (get && path == "/sites") {
            reply(res, 200, sites);
            return true;
        }
        if (get && path == "/app-config") {
            appConfig(req, res);
            return true;
        }
        if (get && path == "/resolve-site") {
            resolveSite(req, res);
            return true;
        }
        if (get && path == "/app-languages") {
            reply(res, 200, languages);
            return true;
        }
        constexpr std::string_view packs = "/app-languages/";
        if (get && path.starts_with(packs)) {
            languagePack(std::string_view(path).substr(packs.size()), res);
            return true;
        }

        using Handler = void (Impl::*)(json&, const httplib::Request&, httplib::Response&);
        // Built once, on the first request that gets this far. The keys are views of string
        // literals, which live as long as the program. A handler listed here can rely on a valid
        // token and a live account.
        static const std::map<std::pair<std::string_view, std::string_view>, Handler> routes{
            {{"GET", "/subscription"}, &Impl::subscription},
            {{"GET", "/balance"}, &Impl::balance},
            {{"GET", "/services"}, &Impl::services},
            {{"GET", "/purchases"}, &Impl::purchases},
            {{"GET", "/devices"}, &Impl::devices},
            {{"GET", "/products"}, &Impl::products},
            {{"GET", "/notifications"}, &Impl::notifications},
            {{"POST", "/notifications/read"}, &Impl::markRead},
            {{"GET", "/invoice-status"}, &Impl::invoiceStatus},
            {{"POST", "/cancel-invoice"}, &Impl::cancelInvoice},
            {{"POST", "/cancel-pending-upgrade"}, &Impl::cancelPendingUpgrade},
            {{"GET", "/payment-methods"}, &Impl::paymentMethods},
        };
        constexpr std::string_view devicePrefix = "/devices/";
        constexpr std::string_view invoicePrefix = "/invoices/";
        constexpr std::string_view methodsSuffix = "/payment-methods";
        const auto route = routes.find({req.method, path});
        // The length test leaves out "/devices/" without an id.
        const bool kick = req.method == "DELETE" && path.starts_with(devicePrefix) &&
                          path.size() > devicePrefix.size();
        // Prefix and suffix may share a slash: "/invoices/payment-methods" has 25 characters and
        // matches both, although they need 26. The length test keeps the subtraction further down
        // from wrapping below zero; "/invoices/A/payment-methods" has 27 and leaves "A".
        const bool invoiceMethods = get && path.starts_with(invoicePrefix) &&
                                    path.ends_with(methodsSuffix) &&
                                    path.size() > invoicePrefix.size() + methodsSuffix.size();
        const bool payment = billing::handles(req.method, path);
        const bool topUpUpgrade = billing::handlesTopUpUpgrade(req.method, path);
        const bool planPurchase = purchase::handles(req.method, path);
        const bool cancelPlan = billing::handlesCancel(req.method, path);
        // Decided before the token is looked at, so an unknown path gives false with or without a
        // token, and not 401.
        if (route == routes.end() && !kick && !invoiceMethods && !payment && !topUpUpgrade &&
            !planPurchase && !cancelPlan) {
            return false;
        }
        const auto site = bearerSite(req);
        if (!site) {
            fail(res, 401, "token_invalid", "the access token is not valid");
            return true;
        }
        // The lookup finds an entry for each stored token: tokens are issued only for sites with
        // an account, and restore() clears them whenever it replaces the accounts. The reference
        // is to the live account, so handlers change it directly.
        json& account = accounts.at(*site);
        // The first match serves the request, so a path claimed by two of these goes to the
        // earlier one. The table comes last, where the test above has left a found route as the
        // only possibility.
        if (payment) {
            billing::serve(account, path, req, res, gatewayBase);
        } else if (topUpUpgrade) {
            billing::serveTopUpUpgrade(account, path, req, res, gatewayBase);
        } else if (planPurchase) {
            purchase::serve(account, path, req, res);
        } else if (cancelPlan) {
            billing::serveCancel(account, req, res);
        } else if (kick) {
            kickDevice(account, std::string_view(path).substr(devicePrefix.size()), req, res);
        } else if (invoiceMethods) {
            invoicePaymentMethods(account,
                                  std::string_view(path).substr(
                                      invoicePrefix.size(),
                                      path.size() - invoicePrefix.size() - methodsSuffix.size()),
                                  res);
        } else {
            (this->*(route->second))(account, req, res);
        }
        return true;
    }

    // The one-list answers: the list under its own key.
    void balance(json& account, const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"balance", account["balance"]}});
    }

    void services(json& account, const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"services", account["services"]}});
    }

    void purchases(json& account, const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"purchases", account["purchases"]}});
    }

    void paymentMethods(json& account, const httplib::Request&, httplib::Response& res) {
        reply(res, 200, account["payment_methods"]);
    }

    // ---- account sites -------------------------------------------------------------------

    static void page(httplib::Response& res, int status, const std::string& title,
                     const std::string& text) {
        res.status = status;
        res.set_content("<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><p>" +
                            text + "</p>\n",
                        "text/html; charset=utf-8");
    }

    static void redirectTo(httplib::Response& res, const std::string& uri,
                           const std::vector<std::pair<std::string, std::string>>& items) {
        std::string location = uri;
        // An address that already has a query is continued with "&". With code "a" and state "x
        // y", "/cb" becomes "/cb?code=a&state=x%20y" and "/cb?k=1" becomes
        // "/cb?k=1&code=a&state=x%20y". Names are written as they are; only values are encoded.
        char separator = uri.find('?') == std::string::npos ? '?' : '&';
        for (const auto& [name, value] : items) {
            location += separator + name + "=" + percentEncode(value);
            separator = '&';
        }
        res.set_redirect(location, 302);
    }

    // Auto-approves the site's demo account: back to the registered redirect address with a
    // code bound to the PKCE challenge.
    void authorize(const std::string& site, const json& account, const httplib::Request& req,
                   httplib::Response& res) {
        const json& oauth = account["oauth"];
        // The client and the redirect address are checked before anything else, and a mismatch is
        // shown as a page. Errors may travel by redirect only once the address is known to be the
        // registered one.
        if (req.get_param_value("client_id") != oauth["client_id"].get<std::string>()) {
            return page(res, 400, "Unknown client", "This application is not registered here.");
        }
        const std::string redirectUri = req.get_param_value("redirect_uri");
        if (redirectUri != oauth["redirect_uri"].get<std::string>()) {
            return page(res, 400, "Wrong redirect address",
                        "The redirect address is not registered for this application.");
        }
        const std::string state = req.get_param_value("state");
        // Sends an error back to the client through its redirect address. The state goes with it
        // only if the request had one, even an empty one, so the client can match the answer to
        // its request.
        const auto refuse = [&](const char* error, const char* description) {
            std::vector<std::pair<std::string, std::string>> items{
                {"error", error}, {"error_description", description}};
            if (req.has_param("state")) {
                items.emplace_back("state", state);
            }
            redirectTo(res, redirectUri, items);
        };
        if (req.get_param_value("response_type") != "code") {
            return refuse("unsupported_response_type", "only the code flow is offered");
        }
        if (req.get_param_value("code_challenge_method") != "S256" ||
            !isChallengeText(req.get_param_value("code_challenge"))) {
            return refuse("invalid_request", "a code_challenge with method S256 is required");
        }
        // A browser gets the sign-in page; its buttons come back with a decision. Other clients
        // are approved at once.
        const std::string decision = req.get_param_value("decision");
        // The page is given all query items of this request, and no code exists yet at this point.
        // The code is made when the request comes again with a decision.
        if (decision.empty() && wantsPage(req)) {
            std::vector<std::pair<std::string, std::string>> query(req.params.begin(),
                                                                   req.params.end());
            res.status = 200;
            res.set_header("Cache-Control", "no-store");
            return res.set_content(authorizePage(query), "text/html; charset=utf-8");
        }
        if (decision == "deny") {
            return refuse("access_denied", "the user declined");
        }
        const std::string email = req.get_param_value("email");
        // An empty or missing address is accepted, which is how clients that skip the page get
        // through. The comparison ignores ASCII case.
        if (!email.empty() &&
            nimbra::text::asciiLower(email) !=
                nimbra::text::asciiLower(account["profile"]["email"].get<std::string>())) {
            return page(res, 200, "Sign in",
                        "No account of this demo site uses that address; sign in as " +
                            account["profile"]["email"].get<std::string>() + ".");
        }
        const std::string code = randomToken();
        // The challenge is stored with the code; token() hashes the verifier it receives and
        // compares the result with this.
        codes.emplace(code, Code{site, redirectUri, req.get_param_value("code_challenge")});
        std::vector<std::pair<std::string, std::string>> items{{"code", code}};
        if (req.has_param("state")) {
            items.emplace_back("state", state);
        }
        redirectTo(res, redirectUri, items);
    }

    // Exchanges a code or a refresh token for a new pair. Each branch either returns with an error
    // or uses up what was presented, so reaching issue() below means that the grant was accepted.
    void token(const std::string& site, const json& account, const httplib::Request& req,
               httplib::Response& res) {
        // Compares the beginning only, so a charset parameter after the type is accepted.
        if (!req.get_header_value("Content-Type")
                 .starts_with("application/x-www-form-urlencoded")) {
            return oauthFail(res, 400, "invalid_request", "the body is a form");
        }
        const auto form = formFields(req.body);
        // Keeps a missing field apart from an empty one: "code=" gives an empty text, no "code" at
        // all gives nothing.
        const auto field = [&](const char* name) -> std::optional<std::string> {
            const auto it = form.find(name);
            return it == form.end() ? std::nullopt : std::optional(it->second);
        };
        // An absent client_id compares unequal to any text, so it gets the same 401 as a wrong
        // one.
        if (field("client_id") != account["oauth"]["client_id"].get<std::string>()) {
            return oauthFail(res, 401, "invalid_client", "unknown client");
        }
        const auto grant = field("grant_type");
        if (grant == "authorization_code") {
            const auto code = field("code");
            const auto verifier = field("code_verifier");
            if (!code || !field("redirect_uri") || !verifier) {
                return oauthFail(res, 400, "invalid_request",
                                 "code, redirect_uri and code_verifier are required");
            }
            const auto it = codes.find(*code);
            // A code made on one site is unknown to the other, and the answer does not tell the
            // two cases apart.
            if (it == codes.end() || it->second.site != site) {
                return oauthFail(res, 400, "invalid_grant", "unknown or used code");
            }
            // Must repeat the address given to authorize() exactly, character for character.
            if (it->second.redirectUri != *field("redirect_uri")) {
                return oauthFail(res, 400, "invalid_grant", "redirect_uri differs");
            }
            if (!isVerifierText(*verifier)) {
                return oauthFail(res, 400, "invalid_request", "malformed code_verifier");
            }
            if (s256(*verifier) != it->second.challenge) {
                return oauthFail(res, 400, "invalid_grant", "code_verifier does not match");
            }
            // Makes the code good for one exchange; a second attempt finds nothing and gets
            // "unknown or used code".
            codes.erase(it);
        } else if (grant == "refresh_token") {
            const auto presented = field("refresh_token");
            if (!presented) {
                return oauthFail(res, 400, "invalid_request", "refresh_token is required");
            }
            const auto it = refreshTokens.find(*presented);
            if (it == refreshTokens.end() || it->second.site != site) {
                return oauthFail(res, 400, "invalid_grant", "unknown refresh token");
            }
            // Rotation: a refresh token works once.
            if (it->second.used) {
                return oauthFail(res, 400, "invalid_grant", "refresh token already used");
            }
            // Marked and not erased, so the next use reaches the check above. The client must go
            // on with the refresh token from the new pair.
            it->second.used = true;
        } else if (!grant) {
            return oauthFail(res, 400, "invalid_request", "grant_type is required");
        } else {
            return oauthFail(res, 400, "unsupported_grant_type", "unknown grant_type");
        }
        const IssuedTokens tokens = issue(site);
        res.set_header("Cache-Control", "no-store");
        reply(res, 200,
              {{"access_token", tokens.accessToken},
               {"token_type", "Bearer"},
               {"expires_in", kTokenLifetime},
               {"refresh_token", tokens.refreshToken},
               {"scope", "profile"}});
    }

    void me(const std::string& site, const json& account, const httplib::Request& req,
            httplib::Response& res) {
        // An empty result differs from any site, so a missing or unknown token is refused by the
        // same test as one that belongs to the other site.
        if (bearerSite(req) != site) {
            res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
            return reply(res, 401, {{"error", "invalid_token"}});
        }
        reply(res, 200, account["profile"]);
    }

    // Like backend(), gives false with the response untouched when the site has no account or the
    // path and method are not served, and true once an answer has been written.
    bool siteRequest(const std::string& site, const httplib::Request& req, httplib::Response& res) {
        const auto it = accounts.find(site);
        if (it == accounts.end()) {
            return false;
        }
        if (req.method == "GET" && req.path == "/oauth/authorize") {
            authorize(site, it->second, req, res);
        } else if (req.method == "POST" && req.path == "/oauth/token") {
            token(site, it->second, req, res);
        } else if (req.method == "GET" && req.path == "/api/me") {
            me(site, it->second, req, res);
        } else {
            return false;
        }
        return true;
    }
};

ApiState::ApiState() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as the owning pointer needs that to destroy it.
ApiState::~ApiState() = default;

// Reads the whole seed and then starts the live state from it. Any unreadable or malformed file
// throws before restore() is reached, so the accounts and tokens in use stay as they were, though
// part of the seed may already be replaced.
void ApiState::load(const std::filesystem::path& dir, const Substitute& substitute) {
    std::lock_guard lock(impl_->mutex);
    for (const std::string_view site : kSites) {
        const std::string name(site);
        impl_->appConfigs[name] = substitute(readJson(dir / ("app-config-" + name + ".json")));
        impl_->seedAccounts[name] = substitute(readJson(dir / ("account-" + name + ".json")));
    }
    // The substitution is applied to the site list, the configurations and the accounts.
    // Languages, packs and the extra addresses are taken as they are in the files.
    impl_->sites = substitute(readJson(dir / "sites.json"));
    impl_->languages = readJson(dir / "languages.json");
    // The file name without its extension becomes the code: "de.json" is served as "de". Files
    // with other extensions are ignored.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "language-packs")) {
        if (entry.path().extension() == ".json") {
            impl_->languagePacks[entry.path().stem().string()] = readJson(entry.path());
        }
    }
    // A file without "emails" is allowed and adds nothing, but the file itself must exist.
    const json extra = readJson(dir / "resolve-site.json").value("emails", json::object());
    for (const auto& [email, sites] : extra.items()) {
        impl_->resolveExtra[nimbra::text::asciiLower(email)] = sites;
    }
    impl_->restore();
}

// Goes back to the seed in memory; the files are not read again, so edits to them take effect only
// through load().
void ApiState::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->restore();
}

// The lock is held for the whole request, so requests are served one at a time and a handler sees
// no half-made change from another.
bool ApiState::serveBackend(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(impl_->mutex);
    return impl_->backend(req, res);
}

bool ApiState::serveSite(std::string_view site, const httplib::Request& req,
                         httplib::Response& res) {
    std::lock_guard lock(impl_->mutex);
    return impl_->siteRequest(std::string(site), req, res);
}

bool ApiState::payInvoice(std::string_view invoiceId) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [site, account] : impl_->accounts) {
        // The caller names no site, so the accounts are tried in order of site id until one
        // reports the invoice as settled. False means that none of them did.
        if (billing::settle(account, invoiceId)) {
            return true;
        }
    }
    return false;
}

void ApiState::setGatewayBase(std::string base) {
    std::lock_guard lock(impl_->mutex);
    impl_->gatewayBase = std::move(base);
}

// Gives a token pair without the authorize and token steps; it is stored in the same way, so the
// backend treats it like any other.
IssuedTokens ApiState::issueTokens(std::string_view site) {
    std::lock_guard lock(impl_->mutex);
    // Keeps the rule that tokens exist only for sites with an account. Before load() there are no
    // accounts, so any site throws.
    if (!impl_->accounts.contains(site)) {
        throw std::invalid_argument("no account on site \"" + std::string(site) + "\"");
    }
    return impl_->issue(std::string(site));
}

}  // namespace nimbra::devservice
