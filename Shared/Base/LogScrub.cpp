/*
 * Rewrites log text so that values naming a user, network or host become fixed labels such as
 * [host] or [ipv4 private]. Text is converted from UTF-8 to an ICU string, passed by reference
 * through an ordered chain of regular expression steps and converted back. A cheap literal test
 * runs before each expression, and the address and host name steps look at a match in code before
 * choosing its label. The compiled expressions sit in one table, built on first use and shared by
 * later calls. When a step or a pattern fails, the caller gets no text or an empty one, not a
 * half-rewritten line.
 */
#include "Shared/Base/LogScrub.hpp"

#include "Shared/Base/IcuRegex.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

namespace nimbra::shared {

namespace {

// Indexes both kRules and Tables::rules, so the order here must equal the order of the kRules
// entries; a mismatch would pair a rule's mayMatch test with another rule's pattern. The order in
// which rules run is set by line() and labelsIn, not by this enum.
enum Rule : std::size_t {
    kUuid,
    kTag,
    kUrl,
    kEmail,
    kHomePath,
    kSsid,
    kBssid,
    kMac,
    kBracketedIPv6,
    kBareIPv6,
    kIPv4,
    kExchangeFailed,
    kLookup,
    kServerName,
    kHostname,
    kSpaces,
    kRuleCount
};

struct RuleText {
    const char* name;
    const char* pattern;
    const char16_t* replacement;  // null for the rules that decide match by match
};

// Negative lookaheads such as (?!\[wifi\]) stop a rule from matching a label that is already in
// place. The SSID value may hold commas and spaces, so it runs up to ", BSSID=" or the end:
// "SSID=My Cafe, BSSID=aa:bb" becomes "SSID=[wifi], BSSID=[wifi]" once both rules have run.
// Capture group numbers are used by the replacements and by the group() calls below, so adding a
// group means updating those.
constexpr std::array<RuleText, kRuleCount> kRules{{
    {"uuid", R"(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)",
     u"<uuid>"},
    {"tag", R"(\b([a-z][a-z0-9-]*/[a-z0-9_-]+)\[[^\]\n]*\])", u"$1"},
    {"url", R"(\b[A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>]+)", u"[url]"},
    {"email", R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", u"<email>"},
    {"home path", R"(/(Users|home)/(?!\[user\])[^/\s"':]+)", u"/$1/[user]"},
    {"ssid", R"((?<!B)SSID=(?!\[wifi\]).*?(?=, BSSID=|$))", u"SSID=[wifi]"},
    {"bssid", R"(\bBSSID=(?!\[wifi\])[^,\s]+)", u"BSSID=[wifi]"},
    {"mac", R"(\b[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}\b)", u"[mac]"},
    {"bracketed ipv6", R"(\[([0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*)(?:%[^\]]*)?\])", nullptr},
    {"bare ipv6",
     R"((?<![\w:.\[])([0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7}(?:\.\d{1,3}){0,3})(%[\w.-]+)?(/\d{1,3})?)",
     nullptr},
    {"ipv4", R"((?<![\w.\[])(\d{1,3}(?:\.\d{1,3}){3})(/\d{1,2})?(?![\w]|\.\d))", nullptr},
    {"exchange failed", R"(\bexchange failed for (?!\[host\])\S+ IN )",
     u"exchange failed for [host] IN "},
    {"lookup", R"(\blookup (?!\[|succeed|failed)[^\s:]+)", u"lookup [host]"},
    {"server name", R"((?i)\b(server name|servername|sni)([=:] ?"?)(?!\[host\])[^\s",)]+)",
     u"$1$2[host]"},
    {"hostname",
     R"((?<![\w.@/\[-])((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+([a-z][a-z0-9-]*[a-z0-9]))\.?(?![\w(\]-]))",
     nullptr},
    {"spaces", R"((?<=\S) {2,})", u" "},
}};

// A line holding one of these anywhere, not just at its start, is dropped whole by line().
constexpr std::array<std::string_view, 2> kDrop{"inbound connection from ",
                                                "inbound packet connection from "};

// The text from the phrase to the end of the line is replaced, so what follows the phrase needs no
// pattern of its own.
struct Phrase {
    const char16_t* phrase;
    const char16_t* replacement;
};
// The first entry found in the text wins, even if a later entry occurs earlier in the line.
constexpr std::array<Phrase, 4> kPhrases{{
    {u"lookup succeed for ", u"lookup succeed"},
    {u"lookup failed for ", u"lookup failed"},
    {u"exchanged ", u"exchanged"},
    {u"cached ", u"cached"},
}};

// Last labels that end file names rather than host names ("cpp" is the daemon's own sources).
const char* const kFileExtensions[] = {
    "json", "log",  "txt", "go",   "mod", "sum",  "plist", "sock",   "conf", "cfg",  "db",  "srs",
    "dat",  "yaml", "yml", "toml", "pem", "crt",  "cer",   "der",    "p12",  "mmdb", "cpp", "dylib",
    "exe",  "dll",  "tmp", "bak",  "pid", "lock", "enc",   "marker", "md5",  "zip",  "gz",
};

// Hosts of public source modules, which the engine's stack traces and module paths name.
const char* const kGoModuleHosts[] = {
    "github.com",          "gitlab.com", "bitbucket.org", "golang.org", "google.golang.org",
    "go.googlesource.com", "gopkg.in",   "go.uber.org",   "gvisor.dev", "go4.org",
};

// A pattern that fails to compile still takes its slot in the vector, which keeps the positions
// equal to Rule. One failure clears ok, and the text functions then refuse to run at all.
struct Tables {
    std::vector<std::unique_ptr<IcuRegex>> rules;
    std::unordered_set<std::string> fileExtensions{std::begin(kFileExtensions),
                                                   std::end(kFileExtensions)};
    std::unordered_set<std::string> goModuleHosts{std::begin(kGoModuleHosts),
                                                  std::end(kGoModuleHosts)};
    bool ok = true;

    Tables() {
        for (const RuleText& rule : kRules) {
            rules.push_back(std::make_unique<IcuRegex>(rule.pattern));
            ok = ok && rules.back()->ok();
        }
    }
};

// The function-local static is built once, even when several threads make the first call together.
const Tables& tables() {
    // Never freed: threads keep matchers that point at the compiled patterns.
    static const Tables* const instance = new Tables();
    return *instance;
}

// Wraps the text without copying it; -1 means it ends at its terminating NUL. The characters must
// outlive the result, which holds here because the callers pass string literals.
icu::UnicodeString alias(const char16_t* text) {
    return icu::UnicodeString(true, text, -1);
}

bool contains(const icu::UnicodeString& text, const char16_t* what) {
    return text.indexOf(alias(what)) >= 0;
}

std::int32_t count(const icu::UnicodeString& text, char16_t c) {
    std::int32_t n = 0;
    const char16_t* p = text.getBuffer();
    for (std::int32_t i = 0; i < text.length(); ++i) {
        n += p[i] == c ? 1 : 0;
    }
    return n;
}

// Tests UTF-16 units; a character outside the basic plane is stored as surrogates, which are above
// 0x7F too, so it also counts as non-ASCII.
bool isAscii(const icu::UnicodeString& text) {
    const char16_t* p = text.getBuffer();
    return std::all_of(p, p + text.length(), [](char16_t c) { return c < 0x80; });
}

// Needs ASCII text and a lower-case search word. The cast to char keeps only the low byte of a
// unit, so a non-ASCII one could turn into an unrelated letter; mayMatch therefore asks isAscii
// first.
bool asciiContainsIgnoringCase(const icu::UnicodeString& text, std::string_view what) {
    std::string lower;
    lower.reserve(static_cast<std::size_t>(text.length()));
    const char16_t* p = text.getBuffer();
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = p[i];
        lower.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
    }
    return lower.find(what) != std::string::npos;
}

// A dot followed by a lower-case letter: the least a host name's last label needs.
bool mayHoldHostname(const icu::UnicodeString& text) {
    const char16_t* p = text.getBuffer();
    for (std::int32_t i = 0; i + 1 < text.length(); ++i) {
        if (p[i] == u'.' && p[i + 1] >= u'a' && p[i + 1] <= u'z') {
            return true;
        }
    }
    return false;
}

// Whether rule `r` can match at all; skips the regular expression when its literal parts
// cannot occur. Must never say no to a text the pattern would match.
bool mayMatch(Rule r, const icu::UnicodeString& s) {
    // These tests are derived from the patterns in kRules and must be loosened whenever a pattern
    // is. A false yes costs only a wasted regex run, while a false no leaves the value in the log.
    switch (r) {
        case kUuid:
            return count(s, u'-') >= 4;
        case kTag:
            return s.indexOf(u'/') >= 0 && s.indexOf(u'[') >= 0;
        case kUrl:
            return contains(s, u"://");
        case kEmail:
            return s.indexOf(u'@') >= 0;
        case kHomePath:
            return contains(s, u"/Users/") || contains(s, u"/home/");
        case kSsid:
            return contains(s, u"SSID=");
        case kBssid:
            return contains(s, u"BSSID=");
        case kMac:
            // Six hex pairs have five separators, and the back-reference in the pattern makes them
            // all the same character, so the two counts are not added together.
            return count(s, u':') >= 5 || count(s, u'-') >= 5;
        case kBracketedIPv6:
            return s.indexOf(u'[') >= 0 && s.indexOf(u':') >= 0;
        case kBareIPv6:
            return count(s, u':') >= 2;
        case kIPv4:
            return count(s, u'.') >= 3;
        case kExchangeFailed:
            return contains(s, u"exchange failed for ");
        case kLookup:
            return contains(s, u"lookup ");
        case kServerName:
            // Case-insensitive matching folds a few non-ASCII letters to ASCII ones; only a
            // pure ASCII text can be ruled out cheaply.
            return !isAscii(s) || asciiContainsIgnoringCase(s, "sni") ||
                   asciiContainsIgnoringCase(s, "server");
        case kHostname:
            return mayHoldHostname(s);
        case kSpaces:
            return contains(s, u"  ");
        case kRuleCount:
            break;
    }
    return true;
}

// Applies a replace-all rule in place; false when matching failed.
bool replaceRule(Rule r, icu::UnicodeString& s) {
    // No possible match counts as success and leaves the text untouched; false is kept for a regex
    // run that failed.
    if (!mayMatch(r, s)) {
        return true;
    }
    // The rule must have a replacement in kRules; those with a null one go through rewriteRule.
    std::optional<icu::UnicodeString> out =
        tables().rules[r]->replaceAll(s, alias(kRules[r].replacement));
    if (!out) {
        return false;
    }
    s = std::move(*out);
    return true;
}

// Like replaceRule, but decide is called with the matcher and returns the replacement for that
// match, or nullopt when it has none to offer.
template <typename Decide>
bool rewriteRule(Rule r, icu::UnicodeString& s, Decide&& decide) {
    if (!mayMatch(r, s)) {
        return true;
    }
    std::optional<icu::UnicodeString> out =
        tables().rules[r]->rewrite(s, std::forward<Decide>(decide));
    if (!out) {
        return false;
    }
    s = std::move(*out);
    return true;
}

// Gives for example "[ipv6 loopback]" for "::1", and nullopt when the text does not parse as an
// IPv6 address. The patterns only find candidates; this parse decides.
std::optional<icu::UnicodeString> bracketLabel(const icu::UnicodeString& address) {
    std::optional<std::string> label = LogScrub::ipv6Label(toUtf8(address));
    if (!label) {
        return std::nullopt;
    }
    return "[" + toUnicode(*label) + "]";
}

// The match includes the brackets and any zone, and only group 1 is parsed, so "[fe80::1%en0]:53"
// becomes "[ipv6 link-local]:53". Something like "[12:30]" does not parse and gets no label.
bool bracketedIPv6In(icu::UnicodeString& s) {
    return rewriteRule(kBracketedIPv6, s,
                       [](icu::RegexMatcher& m) { return bracketLabel(group(m, 1)); });
}

// A clock time such as "12:30:45" fits the pattern too, but fails to parse and gets no label. The
// zone in group 2 is dropped, while a prefix length in group 3 is put back after the label.
bool bareIPv6In(icu::UnicodeString& s) {
    return rewriteRule(kBareIPv6, s, [](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
        icu::UnicodeString address = group(m, 1);
        icu::UnicodeString colon;
        std::optional<icu::UnicodeString> label = bracketLabel(address);
        // A colon right after an address usually belongs to the message ("addr: error").
        if (!label && address.endsWith(alias(u":")) && !address.endsWith(alias(u"::"))) {
            // For "fe80::1: timeout" the pattern takes "fe80::1:", which does not parse. Without
            // its last colon it does, and the colon is put back: "[ipv6 link-local]: timeout". An
            // ending of "::" is left alone because there it is part of the address notation.
            address.truncate(address.length() - 1);
            colon = u":";
            label = bracketLabel(address);
        }
        if (!label) {
            return std::nullopt;
        }
        return *label + colon + group(m, 3);
    });
}

bool ipv4In(icu::UnicodeString& s) {
    return rewriteRule(kIPv4, s, [](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
        const std::string text = toUtf8(group(m, 1));
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
            return std::nullopt;
        }
        return "[ipv4 " + toUnicode(LogScrub::ipv4Class(ntohl(address.s_addr))) + "]" + group(m, 2);
    });
}

bool hostnamesIn(icu::UnicodeString& s) {
    return rewriteRule(kHostname, s, [](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
        const Tables& t = tables();
        // Group 2 is the last label, which the pattern already limits to lower case, so it can be
        // looked up as it is. This keeps names like "config.json" readable.
        if (t.fileExtensions.count(toUtf8(group(m, 2))) > 0) {
            return std::nullopt;
        }
        std::string name = toUtf8(group(m, 1));  // ASCII by the pattern
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        // Only the exact name is exempt: "GitHub.com" is kept after folding to lower case, but
        // "api.github.com" becomes "[host]".
        if (t.goModuleHosts.count(name) > 0) {
            return std::nullopt;
        }
        return icu::UnicodeString(u"[host]");
    });
}

bool labelsIn(icu::UnicodeString& s) {
    return replaceRule(kUrl, s) && replaceRule(kEmail, s) && replaceRule(kHomePath, s) &&
           replaceRule(kSsid, s) && replaceRule(kBssid, s) && replaceRule(kMac, s) &&
           bracketedIPv6In(s) && bareIPv6In(s) && ipv4In(s) && replaceRule(kExchangeFailed, s) &&
           replaceRule(kLookup, s) && replaceRule(kServerName, s) && hostnamesIn(s);
}

// Shrinks runs of spaces that follow a non-space character, so leading indentation stays, then
// cuts trailing spaces: "  a   b  " becomes "  a b".
bool tidyIn(icu::UnicodeString& s) {
    if (!replaceRule(kSpaces, s)) {
        return false;
    }
    std::int32_t end = s.length();
    while (end > 0 && s.charAt(end - 1) == u' ') {
        --end;
    }
    s.truncate(end);
    return true;
}

// Runs one in-place step on a UTF-8 text; an empty text when the step failed.
template <typename Step>
std::string onText(std::string_view text, Step&& step) {
    // Checked before any rule runs, so a pattern that did not compile is never used. Since empty
    // input also gives an empty result, the caller cannot tell failure from that.
    if (!tables().ok) {
        return {};
    }
    icu::UnicodeString s = toUnicode(text);
    if (!step(s)) {
        return {};
    }
    return toUtf8(s);
}

}  // namespace

// Returns nullopt both for a line dropped on purpose and for one that could not be processed, so
// in either case there is nothing to write.
std::optional<std::string> LogScrub::line(std::string_view text) {
    for (std::string_view drop : kDrop) {
        if (text.find(drop) != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (!tables().ok) {
        return std::nullopt;
    }
    icu::UnicodeString s = toUnicode(text);
    // These two run on cut lines as well. The tag rule removes a bracketed name after a type path:
    // "outbound/direct[home]" becomes "outbound/direct".
    if (!replaceRule(kUuid, s) || !replaceRule(kTag, s)) {
        return std::nullopt;
    }
    bool cut = false;
    for (const Phrase& phrase : kPhrases) {
        const std::int32_t at = s.indexOf(alias(phrase.phrase));
        if (at >= 0) {
            // "dns: exchanged A example.com" is cut at the phrase and ends as "dns: exchanged".
            // The labelling chain then runs only for lines that were not cut, while tidying runs
            // for both.
            s.truncate(at);
            s.append(alias(phrase.replacement));
            cut = true;
            break;
        }
    }
    if ((!cut && !labelsIn(s)) || !tidyIn(s)) {
        return std::nullopt;
    }
    return toUtf8(s);
}

// Applies the labelling chain alone: unlike line(), it drops nothing, cuts no phrases and leaves
// UUIDs, tags and spacing as they are. The functions below expose single steps in the same way.
std::string LogScrub::labels(std::string_view text) {
    return onText(text, labelsIn);
}

std::string LogScrub::tidy(std::string_view text) {
    return onText(text, tidyIn);
}

std::string LogScrub::bracketedIPv6(std::string_view text) {
    return onText(text, bracketedIPv6In);
}

std::string LogScrub::bareIPv6(std::string_view text) {
    return onText(text, bareIPv6In);
}

std::string LogScrub::ipv4(std::string_view text) {
    return onText(text, ipv4In);
}

std::string LogScrub::hostnames(std::string_view text) {
    return onText(text, hostnamesIn);
}

std::string LogScrub::ipv4Class(std::uint32_t a) {
    if (a == 0) {
        return "unspecified";
    }
    if (a == 0xFFFFFFFFu) {
        return "broadcast";
    }
    if ((a >> 24) == 10) {
        return "private";
    }
    if ((a & 0xFFC00000u) == 0x64400000u) {
        return "cgnat";
    }
    if ((a >> 24) == 127) {
        return "loopback";
    }
    if ((a >> 16) == 0xA9FEu) {
        return "link-local";
    }
    if ((a >> 16) == 0xC0A8u) {
        return "private";
    }
    if ((a & 0xFFF00000u) == 0xAC100000u) {
        return "private";
    }
    if ((a >> 28) == 0xEu) {
        return "multicast";
    }
    return "public";
}

std::optional<std::string> LogScrub::ipv6Label(std::string_view text) {
    // inet_pton reads up to the first NUL, so text with one inside would be judged by its
    // beginning alone.
    if (text.find(':') == std::string_view::npos || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // A string_view need not end in a NUL, which inet_pton requires.
    const std::string terminated(text);
    std::array<unsigned char, 16> b{};
    if (inet_pton(AF_INET6, terminated.c_str(), b.data()) != 1) {
        return std::nullopt;
    }
    const auto zeroUpTo = [&b](std::size_t n) {
        return std::all_of(b.begin(), b.begin() + n, [](auto x) { return x == 0; });
    };
    if (zeroUpTo(10) && b[10] == 0xFF && b[11] == 0xFF) {
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
        return "ipv6 mapped " + ipv4Class(v4);
    }
    if (zeroUpTo(15) && b[15] == 1) {
        return "ipv6 loopback";
    }
    if (zeroUpTo(16)) {
        return "ipv6 unspecified";
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        return "ipv6 nat64";
    }
    // Only the top two bits of the second byte count, so this takes fe80 to febf and the next test
    // fec0 to feff.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
        return "ipv6 link-local";
    }
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) {
        return "ipv6 site-local";
    }
    if (b[0] == 0xFF) {
        return "ipv6 multicast";
    }
    if (b[0] == 0xFC || b[0] == 0xFD) {
        return "ipv6 ula";
    }
    // The top three bits must be 001, which means a first group from 2000 to 3fff.
    if ((b[0] & 0xE0) == 0x20) {
        return "ipv6 global";
    }
    return "ipv6 other";
}

// Works even when a pattern failed to compile, so the error of each rule can be read next to its
// name and source.
std::vector<LogScrub::Pattern> LogScrub::patterns() {
    std::vector<Pattern> out;
    for (std::size_t i = 0; i < kRuleCount; ++i) {
        out.push_back({kRules[i].name, tables().rules[i]->source(), tables().rules[i]->error()});
    }
    return out;
}

// The first call into the table compiles every pattern, so calling this early also moves that cost
// away from the first log line.
bool LogScrub::patternsCompile() {
    return tables().ok;
}

}  // namespace nimbra::shared
