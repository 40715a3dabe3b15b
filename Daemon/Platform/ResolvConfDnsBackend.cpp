/*
 * Points the system at a DNS server by rewriting the nameserver lines of one resolv.conf-style
 * file, and later puts the old bytes back. save turns the file into a JSON backup, pointAt writes
 * the text built by switched, and putBack writes the backup out or deletes the file.
 * rewrittenSince rebuilds what pointAt would have written from the backup and compares it with the
 * disk, so switched must give the same output for the same input, and a change to its format makes
 * files already switched look rewritten. Only path_ is kept between calls; links are followed anew
 * each time.
 */
#include "Daemon/Platform/ResolvConfDnsBackend.hpp"

#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/FileIo.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>

namespace nimbra::daemon {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The backup is JSON, which holds text only; base64 keeps any bytes exact.
std::string base64Encode(const std::string& bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and set the bits of its neighbours. "Hi" gives the chunk 0x486900, which
        // splits into 18, 6 and 36 and, with one pad, becomes "SGk=".
        uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64[(chunk >> 18) & 63];
        out += kBase64[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::array<int, 256> value{};
    value.fill(-1);
    for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kBase64[i])] = i;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t chunk = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            bool last = i + 4 == text.size();
            // Padding counts only in the last group, in its last two places, and a '=' in the
            // third place needs one in the fourth. "QQ==" passes; "Q===" and "QQ=Q" fall through
            // to the table, where '=' is -1, and are refused.
            if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                ++padding;
                chunk <<= 6;
                continue;
            }
            int v = value[static_cast<uint8_t>(c)];
            if (v < 0 || padding > 0) return std::nullopt;
            chunk = (chunk << 6) | static_cast<uint32_t>(v);
        }
        out += static_cast<char>((chunk >> 16) & 0xff);
        // Each pad takes one byte off the group: "SGk=" yields two bytes, "QQ==" yields one.
        if (padding < 2) out += static_cast<char>((chunk >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(chunk & 0xff);
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The address of a "nameserver" line, or "" for any other line.
std::string nameserverOf(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    static const std::string keyword = "nameserver";
    // For a blank line i equals line.size(), a position compare still accepts; the empty rest
    // simply does not match.
    if (line.compare(i, keyword.size(), keyword) != 0) return {};
    i += keyword.size();
    // The blank after the keyword keeps a longer word such as "nameservers" from matching.
    if (i >= line.size() || !isBlank(line[i])) return {};
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t end = i;
    while (end < line.size() && !isBlank(line[end]) && line[end] != '\r' && line[end] != '#' &&
           line[end] != ';')
        ++end;
    return line.substr(i, end - i);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty last line, while empty lines in between are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The file as a switch to `address` makes it: only the servers change, search domains and options
// stay as they were.
std::string switched(const std::string& before, const std::string& address) {
    std::string content = "# Set by nimbra-daemon while the VPN is connected\n";
    for (const auto& line : splitLines(before)) {
        if (!nameserverOf(line).empty()) continue;
        // Dropping the earlier marker keeps a repeated switch from stacking markers: switching an
        // already switched file to the same address gives the same text again.
        if (line.rfind("# Set by nimbra-daemon", 0) == 0) continue;
        content += line + "\n";
    }
    content += "nameserver " + address + "\n";
    return content;
}

DnsResult writeKeepingMode(const std::filesystem::path& file, const std::string& content) {
    struct stat info {};
    // A file that every program reads, whatever the daemon's umask.
    mode_t mode = 0644;
    // The mask drops the file type bits of st_mode and keeps the permissions; when stat fails, as
    // for a new file, 0644 stands.
    if (::stat(file.c_str(), &info) == 0) mode = info.st_mode & 07777;
    if (auto error =
            platform::writeFileAtomically(file, content, {.mode = mode, .rewriteMountPoint = true}))
        return DnsResult::failed(file.string() + ": " + error.message());
    return {};
}

}  // namespace

ResolvConfDnsBackend::ResolvConfDnsBackend(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path ResolvConfDnsBackend::target() const {
    std::filesystem::path current = path_;
    // The same bound the kernel puts on a chain of links.
    for (int hop = 0; hop < 40; ++hop) {
        // With an error code passed in, a missing path gives false instead of an exception, so a
        // dangling link ends at the name it leads to.
        std::error_code error;
        if (!std::filesystem::is_symlink(current, error)) return current;
        std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) return current;
        // A relative link counts from the directory that holds it: "../run/x" in /etc becomes
        // /etc/../run/x.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

std::vector<std::string> ResolvConfDnsBackend::nameservers(const std::string& content) {
    std::vector<std::string> result;
    for (const auto& line : splitLines(content)) {
        std::string address = nameserverOf(line);
        if (!address.empty()) result.push_back(address);
    }
    return result;
}

std::vector<std::string> ResolvConfDnsBackend::servers(const std::string&) {
    auto bytes = platform::readWholeFile(path_);
    // An unreadable file gives the same empty list as one that names no servers.
    return bytes ? nameservers(*bytes) : std::vector<std::string>{};
}

std::optional<nlohmann::json> ResolvConfDnsBackend::save(const std::string&) {
    bool missing = false;
    auto bytes = platform::readWholeFile(target(), &missing);
    // A missing file is a state worth recording, which putBack restores by deleting; nullopt means
    // the file could not be read.
    if (missing) return nlohmann::json{{"exists", false}};
    if (!bytes) return std::nullopt;
    return nlohmann::json{{"exists", true}, {"content", base64Encode(*bytes)}};
}

bool ResolvConfDnsBackend::canRestore(const nlohmann::json& saved) const {
    if (!saved.is_object()) return false;
    auto exists = saved.find("exists");
    if (exists == saved.end() || !exists->is_boolean()) return false;
    if (!exists->get<bool>()) return true;
    auto content = saved.find("content");
    // The content is decoded in full here, so that rewrittenSince and putBack can dereference the
    // decoded value after this check.
    return content != saved.end() && content->is_string() &&
           base64Decode(content->get<std::string>()).has_value();
}

DnsResult ResolvConfDnsBackend::pointAt(const std::string&, const std::string& address) {
    std::filesystem::path file = target();
    bool missing = false;
    auto bytes = platform::readWholeFile(file, &missing);
    // A missing file is switched from empty text, but an unreadable one must fail, as writing
    // would lose its search and option lines.
    if (!bytes && !missing) return DnsResult::failed(file.string() + ": cannot be read");
    return writeKeepingMode(file, switched(bytes.value_or(""), address));
}

std::optional<nlohmann::json> ResolvConfDnsBackend::rewrittenSince(const std::string& service,
                                                                   const nlohmann::json& saved,
                                                                   const std::string& address) {
    if (!canRestore(saved)) return std::nullopt;
    bool missing = false;
    auto bytes = platform::readWholeFile(target(), &missing);
    if (!bytes && !missing) return std::nullopt;
    std::string before;
    if (saved.at("exists").get<bool>())
        before = *base64Decode(saved.at("content").get<std::string>());
    // A backup of a missing file compares as empty text, just as pointAt treated it. A file
    // deleted since then has no bytes to compare and ends up saved as missing.
    if (bytes && *bytes == switched(before, address)) return std::nullopt;
    // A file that still names the tunnel resolver was made from ours, not from the network.
    for (const auto& server : servers(service))
        if (server == address) return std::nullopt;
    return save(service);
}

DnsResult ResolvConfDnsBackend::putBack(const std::string&, const nlohmann::json& saved) {
    if (!canRestore(saved)) return DnsResult::failed("unreadable backup entry");
    std::filesystem::path file = target();
    if (!saved.at("exists").get<bool>()) {
        // A file already gone is what the backup asks for, so ENOENT is success.
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
        return DnsResult::failed(file.string() + ": " + std::strerror(errno));
    }
    return writeKeepingMode(file, *base64Decode(saved.at("content").get<std::string>()));
}

}  // namespace nimbra::daemon
