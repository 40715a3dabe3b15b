#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Qt/GroupFolder.hpp"
#include "Shared/Qt/LanguageBundle.hpp"

namespace nimbra::shared {

// One entry of the index of installed language packs.
struct InstalledPack {
    std::string code;
    std::string version;
    std::string name;
    bool rtl = false;

    bool operator==(const InstalledPack&) const = default;
};

// Pack code → entry.
using PackIndex = std::map<std::string, InstalledPack>;

// Downloaded language packs in the group folder: one "<code>-<version>.lproj" folder per pack
// under "LanguagePacks" and the index under the group default "language_packs". The application
// writes; the widget process only reads. Nothing is cached: every read goes to the disk.
class LanguagePackStore {
public:
    static constexpr std::string_view indexKey = "language_packs";
    static constexpr std::string_view rootName = "LanguagePacks";

    explicit LanguagePackStore(GroupFolder folder);

    // "LanguagePacks" in the group folder; absent when the group folder is unusable. Makes the
    // group folder when missing (as the platform's container always exists), not this folder.
    std::optional<std::filesystem::path> root() const;
    // The folder of one pack version; creates nothing. Absent without a root or for a code or
    // version that gives no safe name (see directoryName).
    std::optional<std::filesystem::path> directory(std::string_view code,
                                                   std::string_view version) const;
    // Both parts percent-encoded (everything but ASCII letters, digits, "_" and "."; "-" too) and
    // joined by "-", so no two (code, version) pairs share a folder. Absent for an empty code, a
    // part that is "." or "..", or a name too long for the file system.
    static std::optional<std::string> directoryName(std::string_view code,
                                                    std::string_view version);

    // The installed pack's tables; absent without an index entry or without its strings file.
    std::optional<LanguageBundle> bundle(std::string_view code) const;

    // The index as stored; empty when missing or when any part of it does not decode.
    PackIndex installed() const;
    // Replaces the stored index; false when it could not be written.
    bool save(const PackIndex& index) const;

    static std::optional<PackIndex> decodeIndex(std::string_view json);
    // Compact JSON, each entry under its own code, fields in the order code, version, name, rtl.
    static std::string encodeIndex(const PackIndex& index);

    // For the installer: the pack's folder made 0700 (and the root), then checked.
    std::optional<std::filesystem::path> createDirectory(std::string_view code,
                                                         std::string_view version) const;
    // A 0600 file written atomically into a pack's folder of this store.
    bool writeFile(std::string_view code, std::string_view version, std::string_view name,
                   std::string_view bytes) const;
    // Deletes one pack version's folder with its files; never anything outside the root.
    bool removeDirectory(std::string_view code, std::string_view version) const;

private:
    GroupFolder folder_;
};

}  // namespace nimbra::shared
