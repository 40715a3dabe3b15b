/*
 * Turns the gathered parts of a support log into one text file and puts it on disk. The parts are
 * joined and scrubbed as a single text, which is then sealed and placed under a header that stays
 * readable. A sealing failure is passed to the caller and no file text is produced. Writing is a
 * separate step that takes finished text, so the caller joins the two.
 */
#include "App/Data/Support/SupportExport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace nimbra::data {

namespace {

std::string utcText(SupportExport::TimePoint when, const char* format) {
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    // The text and its terminator must fit in 64 bytes, because strftime leaves the buffer
    // unspecified when they do not. The longest format used here gives 16 characters.
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

void appendSection(std::vector<std::string>& lines, std::string_view heading,
                   const std::vector<std::string>& section) {
    // A part with no lines leaves out its heading and the blank line before it as well.
    if (section.empty()) return;
    lines.emplace_back();
    lines.emplace_back(heading);
    lines.insert(lines.end(), section.begin(), section.end());
}

}  // namespace

std::string SupportExport::plainText(const Parts& parts) {
    std::vector<std::string> lines = parts.report;
    auto server = lines.begin();
    while (server != lines.end() && server->rfind("Server: ", 0) != 0) ++server;
    // The DNS line goes directly below the server line: with "Server: " at index 2 it lands at
    // index 3. Without a server line it closes the report.
    lines.insert(server == lines.end() ? server : server + 1, parts.dnsLine);

    appendSection(lines, "--- events ---", parts.journal);
    appendSection(lines, "--- app log ---", parts.appLog);
    if (parts.lastError && !parts.lastError->empty()) {
        appendSection(lines, "--- last error ---", {*parts.lastError});
    }
    // Both engine logs share one heading, older lines first. The blank line between them appears
    // only when both have content.
    if (!parts.enginePrevious.empty() || !parts.engineCurrent.empty()) {
        lines.emplace_back();
        lines.emplace_back(engineHeading);
        lines.insert(lines.end(), parts.enginePrevious.begin(), parts.enginePrevious.end());
        if (!parts.enginePrevious.empty() && !parts.engineCurrent.empty()) lines.emplace_back();
        lines.insert(lines.end(), parts.engineCurrent.begin(), parts.engineCurrent.end());
    }
    appendSection(lines, "--- daemon details ---", parts.daemon);

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    // Scrubbing comes after joining so that every section passes through it, whatever its source.
    return SupportLogCipher::scrub(text);
}

std::string SupportExport::header(TimePoint now, std::string_view appVersion, std::string_view os) {
    std::string text = "Nimbra VPN support log\n";
    text += "Created: " + utcText(now, "%Y-%m-%d %H:%M") + " UTC · Nimbra VPN ";
    text += appVersion;
    text += " · Linux ";
    text += os;
    text +=
        "\nEncrypted — only Nimbra support can read it.\n"
        "Contains: app version and the Nimbra site (EU or RU); device make and model, system "
        "version, and country of connection; network type and DNS server; app settings and the "
        "amount of data the app used; other VPN apps or connections that may conflict; a short "
        "device ID; connection steps and errors.\n"
        "Does not contain the sites you visit, your email, your IP address or your subscription "
        "keys.\n"
        "You can ask support for a readable copy.\n"
        "Send this file to Nimbra support.";
    return text;
}

Expected<std::string, SupportLogCipher::Failure> SupportExport::file(
    const Parts& parts, const SupportLogCipher::PublicKey& key, TimePoint now,
    std::string_view appVersion, std::string_view os) {
    auto armoured = SupportLogCipher::armored(plainText(parts), key);
    if (!armoured) return Unexpected{armoured.error()};
    return header(now, appVersion, os) + "\n\n" + *armoured + "\n";
}

std::string SupportExport::fileName(TimePoint now) {
    return "nimbra-log-" + utcText(now, "%Y%m%d-%H%M") + ".txt";
}

bool SupportExport::writeAtomically(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temporary = path;
    // The temporary name extends the target's own path, which keeps both in one directory; rename
    // can replace a file in one step only within a file system.
    temporary += ".XXXXXX";
    std::string name = temporary.string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool written = true;
    // A write may accept fewer bytes than asked, so the loop resumes at the count already done. An
    // interrupted call is repeated and does not count as a failure.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // Readable like any file the user saves, not mkstemp's 0600.
    written = written && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // The close comes first in the expression so the descriptor is released even after a failed
    // write, and an error it reports still counts.
    written = ::close(fd) == 0 && written;
    if (written && std::rename(name.c_str(), path.c_str()) == 0) return true;
    std::remove(name.c_str());
    return false;
}

}  // namespace nimbra::data
