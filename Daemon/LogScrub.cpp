#include "Daemon/LogScrub.hpp"

#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/FileIo.hpp"
#include "Shared/Base/IcuRegex.hpp"

#include <sys/stat.h>

namespace nimbra::daemon {

void LogScrub::file(const std::filesystem::path& location) {
    std::error_code ec;
    if (!std::filesystem::exists(location, ec)) {
        return;
    }
    // With a broken pattern table every line would be dropped; keep the file as it is rather
    // than erase it (it is made private below either way).
    if (const std::optional<std::string> raw = platform::readWholeFile(location);
        raw && patternsCompile()) {
        // Decoded line by line (a byte sequence never spans a line feed), which keeps each
        // piece within what one ICU string holds.
        std::string decoded;
        std::string scrubbed;
        decoded.reserve(raw->size());
        scrubbed.reserve(raw->size());
        std::size_t begin = 0;
        while (begin < raw->size()) {
            std::size_t end = raw->find('\n', begin);
            const bool feed = end != std::string::npos;
            if (!feed) {
                end = raw->size();
            }
            if (end > begin) {
                const std::string text = shared::toUtf8(
                    shared::toUnicode(std::string_view(*raw).substr(begin, end - begin)));
                decoded += text;
                if (std::optional<std::string> kept = line(text)) {
                    scrubbed += *kept;
                    scrubbed += '\n';
                }
            }
            if (feed) {
                decoded += '\n';
            }
            begin = end + 1;
        }
        if (scrubbed != decoded) {
            // Private from its creation, like the log it replaces.
            platform::writeFileAtomically(
                location, scrubbed,
                {.mode = 0600, .durability = platform::Durability::crashSafeOnly});
        }
    }
    ::chmod(location.c_str(), 0600);
}

}  // namespace nimbra::daemon
