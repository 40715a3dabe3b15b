/*
 * Maps a pack's code and version to a folder inside the group folder and keeps a JSON index that
 * says which version of a code is in use. Reading goes from the code to its index entry, from
 * there to the version's folder, and then to the parsed tables. Writing needs createDirectory()
 * before writeFile(). Neither these two nor removeDirectory() touches the index, so the caller has
 * to store the matching index with save().
 */
#include "Shared/Qt/LanguagePackStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace nimbra::shared {

namespace {

// Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". As "%" is escaped
// too, different inputs cannot give the same output.
void percentEncode(std::string& out, std::string_view part) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : part) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index outside hex.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
}

// Only plain files are expected in a pack folder; anything else stops the removal.
bool removeFolderOfFiles(const std::filesystem::path& folder) {
    // O_NOFOLLOW refuses a link in the folder's place. The entries are then removed relative to
    // this descriptor, so they are those of the opened folder even if the path changes meanwhile.
    // A folder that is already gone counts as removed.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return errno == ENOENT;
    // On success the stream owns dirFd and closedir() closes it; on failure it still has to be
    // closed here.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    // A failed entry does not end the loop, so the other files still go. A subfolder fails because
    // unlinkat() gets no AT_REMOVEDIR, and then the pack folder stays as well.
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // unlinkat never follows a link: a planted link is removed, not its target.
        if (::unlinkat(dirFd, entry->d_name, 0) != 0) ok = false;
    }
    ::closedir(dir);
    return ok && ::rmdir(folder.c_str()) == 0;
}

}  // namespace

LanguagePackStore::LanguagePackStore(GroupFolder folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> LanguagePackStore::root() const {
    const auto group = folder_.open();
    if (!group) return std::nullopt;
    return *group / std::string(rootName);
}

std::optional<std::string> LanguagePackStore::directoryName(std::string_view code,
                                                            std::string_view version) {
    if (code.empty() || code == "." || code == ".." || version == "." || version == "..") {
        return std::nullopt;
    }
    // Code "pt-BR" with version "1.2" gives "pt%2DBR-1.2.lproj": the one bare "-" is the joint
    // between the parts.
    std::string name;
    percentEncode(name, code);
    name += '-';
    percentEncode(name, version);
    name += ".lproj";
    // NAME_MAX counts bytes, and an escaped byte takes three of them.
    if (name.size() > NAME_MAX) return std::nullopt;
    return name;
}

std::optional<std::filesystem::path> LanguagePackStore::directory(std::string_view code,
                                                                  std::string_view version) const {
    const auto name = directoryName(code, version);
    if (!name) return std::nullopt;
    const auto base = root();
    if (!base) return std::nullopt;
    return *base / *name;
}

std::optional<LanguageBundle> LanguagePackStore::bundle(std::string_view code) const {
    const auto index = installed();
    const auto entry = index.find(std::string(code));
    if (entry == index.end()) return std::nullopt;
    const auto dir = directory(code, entry->second.version);
    // directory() has only checked the group folder, so the pack's own folder is checked here
    // before its files are read.
    if (!dir || !GroupFolder::isPrivateFolder(*dir)) return std::nullopt;
    auto strings = GroupFolder::readFile(*dir / std::string(LanguageBundle::stringsFile));
    if (!strings) return std::nullopt;
    return LanguageBundle::parse(
        *dir, strings, GroupFolder::readFile(*dir / std::string(LanguageBundle::pluralsFile)));
}

std::optional<PackIndex> LanguagePackStore::decodeIndex(std::string_view json) {
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    const auto document = data::Json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    PackIndex index;
    for (const auto& [key, value] : document.items()) {
        // One bad entry rejects the whole index, so a caller does not get a partial one.
        if (!value.is_object()) return std::nullopt;
        const auto code = value.find("code");
        const auto version = value.find("version");
        const auto name = value.find("name");
        const auto rtl = value.find("rtl");
        if (code == value.end() || !code->is_string() || version == value.end() ||
            !version->is_string() || name == value.end() || !name->is_string() ||
            rtl == value.end() || !rtl->is_boolean()) {
            return std::nullopt;
        }
        index[key] = InstalledPack{code->get<std::string>(), version->get<std::string>(),
                                   name->get<std::string>(), rtl->get<bool>()};
    }
    return index;
}

std::string LanguagePackStore::encodeIndex(const PackIndex& index) {
    // The ordered type keeps the fields as inserted; the default nlohmann object would sort them
    // by name.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : index) {
        document[entry.code] = nlohmann::ordered_json{{"code", entry.code},
                                                      {"version", entry.version},
                                                      {"name", entry.name},
                                                      {"rtl", entry.rtl}};
    }
    // Invalid UTF-8 in a field becomes U+FFFD; the default handler would throw.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

PackIndex LanguagePackStore::installed() const {
    const auto bytes = GroupDefaults(folder_).data(indexKey);
    if (!bytes) return {};
    return decodeIndex(*bytes).value_or(PackIndex{});
}

bool LanguagePackStore::save(const PackIndex& index) const {
    return GroupDefaults(folder_).setData(indexKey, encodeIndex(index));
}

std::optional<std::filesystem::path> LanguagePackStore::createDirectory(
    std::string_view code, std::string_view version) const {
    const auto name = directoryName(code, version);
    const auto group = folder_.open();
    if (!name || !group) return std::nullopt;
    const auto base = *group / std::string(rootName);
    // Works from the top down, so nothing is made inside a root that failed its check.
    if (!GroupFolder::ensurePrivateFolder(base)) return std::nullopt;
    const auto dir = base / *name;
    if (!GroupFolder::ensurePrivateFolder(dir)) return std::nullopt;
    return dir;
}

bool LanguagePackStore::writeFile(std::string_view code, std::string_view version,
                                  std::string_view name, std::string_view bytes) const {
    // Matching the two known names also keeps a name with a path in it, such as "../x", from
    // leading out of the pack's folder.
    if (name != LanguageBundle::stringsFile && name != LanguageBundle::pluralsFile) return false;
    const auto dir = directory(code, version);
    // Makes no folder itself, so both levels must already exist and pass the check.
    if (!dir || !GroupFolder::isPrivateFolder(dir->parent_path()) ||
        !GroupFolder::isPrivateFolder(*dir)) {
        return false;
    }
    return GroupFolder::writeFile(*dir / std::string(name), bytes);
}

bool LanguagePackStore::removeDirectory(std::string_view code, std::string_view version) const {
    const auto dir = directory(code, version);
    if (!dir || !GroupFolder::isPrivateFolder(dir->parent_path())) return false;
    struct stat st {};
    // lstat() looks at the entry itself, so a link shows up as a link and is refused below. An
    // absent folder is a success, which lets a removal be repeated.
    if (::lstat(dir->c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    return removeFolderOfFiles(*dir);
}

}  // namespace nimbra::shared
