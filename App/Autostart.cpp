/*
 * Switches the login item on and off by writing or deleting one desktop entry file. That file is
 * the only state: isEnabled() reads it afresh, so changes made by the desktop show up. enable()
 * builds the text with entryText() and execArgument(), makes the folders, then replaces the file.
 * Failures come back as text built from errno.
 */
#include "App/Autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Shared/Base/PrivatePath.hpp"

namespace nimbra::app {

namespace {

constexpr const char* kEntryName = "nimbra-vpn.desktop";

// Reads errno, so it must be called before something else can change it.
std::string describeErrno(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Missing folders are made 0700, as the base-directory rules ask; existing ones are left alone.
std::optional<std::string> makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    // Builds the path up one part at a time: for /home/u/.config it tries "/", "/home", "/home/u"
    // and "/home/u/.config". Parts that exist give EEXIST and are passed over.
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return describeErrno("cannot create", current);
    }
    return std::nullopt;
}

std::optional<std::string> writeAtomically(const std::filesystem::path& path,
                                           const std::string& bytes) {
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems. mkostemp replaces the six X's in place.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return describeErrno("cannot create", temp);
    // Readable by all like any desktop entry; mkostemp made it 0600 and fchmod ignores the umask.
    const bool written =
        ::fchmod(fd, 0644) == 0 && data::PrivatePath::writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved now, since close() may overwrite errno.
    int failure = written ? 0 : errno;
    ::close(fd);
    // Renamed only after the bytes are synced, so a reader finds either the old entry or the
    // complete new one.
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        // unlink() may have changed errno, and the description must name the first failure.
        errno = failure;
        return describeErrno("cannot write", path);
    }
    return std::nullopt;
}

}  // namespace

Autostart::Autostart(std::filesystem::path executable,
                     std::optional<std::filesystem::path> configHome)
    : executable_(std::move(executable)), configHome_(std::move(configHome)) {}

// Needs the QCoreApplication object to exist already.
Autostart Autostart::forThisApplication() {
    return Autostart(QCoreApplication::applicationFilePath().toStdString());
}

std::filesystem::path Autostart::configHomeFromEnvironment() {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    // An empty value fails this test too, as its first character is the terminator.
    if (value != nullptr && value[0] == '/') return value;
    return std::filesystem::path(QDir::homePath().toStdString()) / ".config";
}

std::filesystem::path Autostart::entryPath() const {
    return configHome_.value_or(configHomeFromEnvironment()) / "autostart" / kEntryName;
}

bool Autostart::isEnabled() const {
    const auto text = data::PrivatePath::readFile(entryPath());
    if (!text) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // A desktop can switch an entry off with such a line and leave the file in place, so
        // existence alone is not enough. enable() rewrites the whole file and so drops these
        // lines.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::optional<std::string> Autostart::enable() const {
    // Checked before the disk is touched, so a refused path leaves no folders behind.
    const auto text = entryText(executable_);
    if (!text) return "cannot start " + executable_.string() + " from an autostart entry";
    const auto path = entryPath();
    if (auto error = makeFolders(path.parent_path())) return error;
    return writeAtomically(path, *text);
}

std::optional<std::string> Autostart::disable() const {
    const auto path = entryPath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return describeErrno("cannot remove", path);
    return std::nullopt;
}

std::string Autostart::execArgument(std::string_view argument) {
    // Quoting first: inside double quotes '"', '`', '$' and '\' take a backslash, and '%' is
    // doubled so no field code is read. Then the value escape of the file format doubles every
    // backslash again.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // A path /opt/a$b is "/opt/a\$b" after the first pass and "/opt/a\\$b" after this one. A
    // single backslash ends up as four.
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<std::string> Autostart::entryText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute()) return std::nullopt;
    for (const char c : path) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters. A newline must be refused because it would end the Exec
        // line and start a new key.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Nimbra VPN\n"
           "Exec=" +
           execArgument(path) +
           " --hidden\n"
           "Icon=nimbra-vpn\n"
           "Terminal=false\n";
}

}  // namespace nimbra::app
