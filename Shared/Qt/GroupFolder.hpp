#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::shared {

// The application group shared by the application and the widget process.
inline constexpr std::string_view groupId = "QK4TW82MZP.eu.nimbra-vpn.mac";

// The group's folder: a per-user directory that other users can neither read nor plant files in.
// Every use checks it again, so a folder swapped for a link or opened up later is refused: then
// nothing is read from it or written to it.
class GroupFolder {
public:
    // No path: the group has no folder (no data home), like a missing group container.
    explicit GroupFolder(std::optional<std::filesystem::path> path);

    // $XDG_DATA_HOME/<groupId>, with ~/.local/share when $XDG_DATA_HOME is unset or relative.
    static GroupFolder standard();

    // Creates the folder 0700 when missing (and missing parents 0700, existing ones untouched),
    // then checks it. Absent when it is no directory, is a symbolic link, belongs to another
    // user or has any mode but 0700.
    std::optional<std::filesystem::path> open() const;
    // The same checks without creating anything (the widget process only reads).
    std::optional<std::filesystem::path> existing() const;

    // The folder's files: a regular file of this user of at most `maxBytes`, never through a
    // symbolic link at the last component; absent otherwise. Never waits on a pipe.
    static std::optional<std::string> readFile(const std::filesystem::path& file,
                                               std::size_t maxBytes = SIZE_MAX);
    // A new 0600 file replacing `file` atomically.
    static bool writeFile(const std::filesystem::path& file, std::string_view bytes);
    // A 0700 folder (made when missing), checked like the group folder itself.
    static bool ensurePrivateFolder(const std::filesystem::path& folder);
    static bool isPrivateFolder(const std::filesystem::path& folder);

private:
    std::optional<std::filesystem::path> path_;
};

// The group's defaults: one 0600 file per key in the group folder, holding the value's bytes.
// Keys are lower-case letters, digits and "_" (1 to 64), so they never name another entry.
class GroupDefaults {
public:
    explicit GroupDefaults(GroupFolder folder);

    // Far beyond any real value; a bigger file is not loaded.
    static constexpr std::size_t maxValueBytes = std::size_t{1} << 20;

    static bool validKey(std::string_view key);

    std::optional<std::string> data(std::string_view key) const;
    bool setData(std::string_view key, std::string_view bytes) const;
    bool remove(std::string_view key) const;

private:
    GroupFolder folder_;
};

}  // namespace nimbra::shared
