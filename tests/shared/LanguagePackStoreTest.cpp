/*
 * Exercises the private group folder and the language packs kept in it, on real files in a
 * temporary directory. GroupDefaults stores each key as one file in the folder, and
 * LanguagePackStore adds an index under the key language_packs plus one directory per code and
 * version. A bundle comes out only when the index entry and the pack's strings file are both
 * there. Most tests then look at the disk directly, since modes, links and leftovers do not show
 * through the interface.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Shared/Qt/GroupFolder.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::shared {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "nimbra-group-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Gives the owner full access back first, as a directory that cannot be entered or written
        // cannot be emptied. The error codes keep the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// lstat looks at the entry itself, so a link is not mistaken for its target. The mask keeps the
// set-id and sticky bits too, so a match with 0700 also rules those out.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void writePlain(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(GroupFolder, IsMadePrivateWithItsMissingParentsAndFilesAre0600) {
    TempFolder temp;
    // Neither "data" nor the folder below it exists yet, so the first setData has to create both.
    const auto group = temp.path / "data" / std::string(groupId);
    GroupDefaults defaults{GroupFolder(group)};
    ASSERT_TRUE(defaults.setData("widget_snapshot", "bytes"));
    EXPECT_EQ(modeOf(group), 0700u);
    EXPECT_EQ(modeOf(group.parent_path()), 0700u);
    EXPECT_EQ(modeOf(group / "widget_snapshot"), 0600u);
    EXPECT_EQ(defaults.data("widget_snapshot"), "bytes");
    ASSERT_TRUE(defaults.setData("widget_snapshot", "newer"));
    EXPECT_EQ(defaults.data("widget_snapshot"), "newer");
    EXPECT_TRUE(defaults.remove("widget_snapshot"));
    EXPECT_FALSE(defaults.data("widget_snapshot").has_value());
    // Removing a key that is already gone counts as success.
    EXPECT_TRUE(defaults.remove("widget_snapshot"));
}

TEST(GroupFolder, KeysNeverNameAnotherEntry) {
    TempFolder temp;
    GroupDefaults defaults{GroupFolder(temp.path / "g")};
    // A key becomes a file name, so separators, dots, the empty string and the capitalised
    // LanguagePacks are refused, for reading as well as for writing.
    for (const std::string_view key : {"", "../x", "LanguagePacks", "a/b", ".hidden", "a.b"}) {
        EXPECT_FALSE(defaults.setData(key, "x")) << key;
        EXPECT_FALSE(defaults.data(key).has_value()) << key;
    }
    EXPECT_TRUE(defaults.setData("language_packs", "{}"));
}

TEST(GroupFolder, AnUnsafeFolderIsNeitherReadNorWritten) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; both paths come
        // in as arguments.
        void (*spoil)(const fs::path& group, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"open to others",
         [](const fs::path& group, const fs::path&) { ::chmod(group.c_str(), 0755); }},
        {"group-writable",
         [](const fs::path& group, const fs::path&) { ::chmod(group.c_str(), 0770); }},
        {"a symbolic link",
         [](const fs::path& group, const fs::path& elsewhere) {
             // The folder keeps its contents and its mode and is just reached through a link, so
             // the link alone must cause the refusal.
             fs::rename(group, elsewhere);
             fs::create_directory_symlink(elsewhere, group);
         }},
        {"another user's",
         [](const fs::path& group, const fs::path&) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(group.c_str(), 65534, 65534), 0);
             } else {
                 // This returns from the lambda alone and marks the test as skipped, which the
                 // loop then has to check for itself.
                 GTEST_SKIP() << "needs root to hand a folder to another user";
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto group = temp.path / "group";
        GroupDefaults defaults{GroupFolder(group)};
        // Written while the folder is still good, which gives the refused calls something to read,
        // overwrite or remove.
        ASSERT_TRUE(defaults.setData("language_packs", "before"));
        c.spoil(group, temp.path / "elsewhere");
        // The skipped mark stays set for the rest of the test, so the case that may set it has to
        // remain last; one placed after it would be passed over.
        if (::testing::Test::IsSkipped()) continue;
        EXPECT_FALSE(defaults.data("language_packs").has_value());
        EXPECT_FALSE(defaults.setData("language_packs", "after"));
        EXPECT_FALSE(defaults.remove("language_packs"));
        LanguagePackStore store{GroupFolder(group)};
        EXPECT_FALSE(store.root().has_value());
        EXPECT_FALSE(store.createDirectory("fa", "1").has_value());
        // What was there stays as it was.
        const auto real = fs::is_symlink(group) ? temp.path / "elsewhere" : group;
        // Read without GroupDefaults, which refuses the folder by now.
        std::ifstream in(real / "language_packs");
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "before");
    }
}

TEST(GroupFolder, AFileReachedThroughALinkIsNotRead) {
    TempFolder temp;
    const auto group = temp.path / "group";
    GroupDefaults defaults{GroupFolder(group)};
    ASSERT_TRUE(defaults.setData("widget_dns", "x"));
    writePlain(temp.path / "secret", "outside");
    // The folder itself stays private here, so the refusal has to come from the entry being a
    // link.
    fs::remove(group / "widget_dns");
    fs::create_symlink(temp.path / "secret", group / "widget_dns");
    EXPECT_FALSE(defaults.data("widget_dns").has_value());
}

TEST(LanguagePackStore, DirectoryNamesAreUnambiguous) {
    struct Case {
        std::string code, version;
        std::optional<std::string> name;
    };
    // Bytes outside a small plain set are written as % and two hex digits. The hyphen in a code is
    // among them, so "pt-BR" becomes "pt%2DBR" and the first bare hyphen is the separator. An
    // empty version is allowed, but an empty code, a part that is "." or "..", and a name too long
    // for a file give no name.
    const Case cases[] = {
        {"fa", "3", "fa-3.lproj"},
        {"pt-BR", "1.2", "pt%2DBR-1.2.lproj"},
        {"fa", "1 /+:", "fa-1%20%2F%2B%3A.lproj"},
        {"fa", "", "fa-.lproj"},
        {"ка", "v_1", "%D0%BA%D0%B0-v_1.lproj"},
        {"%41", "1", "%2541-1.lproj"},
        {"", "", std::nullopt},
        {"", "1", std::nullopt},
        {".", "1", std::nullopt},
        {"..", "1", std::nullopt},
        {"fa", "..", std::nullopt},
        {"fa", std::string(300, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguagePackStore::directoryName(c.code, c.version), c.name)
            << c.code << " / " << c.version;
    }
    // Pairs that a name keeping only some characters would fold into one.
    EXPECT_NE(LanguagePackStore::directoryName("a-b", "c"),
              LanguagePackStore::directoryName("a", "b-c"));
    // The plus is kept as %2B, giving 1%2B2 against 12.
    EXPECT_NE(LanguagePackStore::directoryName("fa", "1+2"),
              LanguagePackStore::directoryName("fa", "12"));
    // The percent sign is escaped as well: "1/2" becomes 1%2F2, while a literal "1%2F2" becomes
    // 1%252F2.
    EXPECT_NE(LanguagePackStore::directoryName("fa", "1/2"),
              LanguagePackStore::directoryName("fa", "1%2F2"));
}

TEST(LanguagePackStore, RemovingACollidingPairLeavesTheOtherPack) {
    TempFolder temp;
    LanguagePackStore store{GroupFolder(temp.path / "group")};
    // Joined by a bare hyphen, this pair and the next would both read "a-b-c", so removing one
    // would take the other's files with it.
    const auto kept = store.createDirectory("a", "b-c");
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(store.writeFile("a", "b-c", "Localizable.strings", "keep"));
    ASSERT_TRUE(store.createDirectory("a-b", "c").has_value());
    ASSERT_TRUE(store.writeFile("a-b", "c", "Localizable.strings", "drop"));
    EXPECT_TRUE(store.removeDirectory("a-b", "c"));
    EXPECT_FALSE(fs::exists(*store.directory("a-b", "c")));
    EXPECT_TRUE(fs::exists(*kept / "Localizable.strings"));
    EXPECT_EQ(modeOf(*kept), 0700u);
    EXPECT_EQ(modeOf(*kept / "Localizable.strings"), 0600u);
    // A file name must not lead out of the pack's own directory.
    EXPECT_FALSE(store.writeFile("a", "b-c", "../escape", "x"));
}

TEST(LanguagePackStore, RemovalDeletesALinkNotItsTarget) {
    TempFolder temp;
    LanguagePackStore store{GroupFolder(temp.path / "group")};
    const auto dir = store.createDirectory("fa", "1");
    ASSERT_TRUE(dir.has_value());
    fs::create_directory(temp.path / "precious");
    writePlain(temp.path / "precious" / "file", "x");
    // The link sits where a pack file would be, so a removal that followed it would empty
    // "precious".
    fs::create_directory_symlink(temp.path / "precious", *dir / "Localizable.strings");
    EXPECT_TRUE(store.removeDirectory("fa", "1"));
    EXPECT_TRUE(fs::exists(temp.path / "precious" / "file"));
    // A pack folder that is itself a link is left alone.
    fs::create_directory_symlink(temp.path / "precious", *store.directory("fa", "2"));
    EXPECT_FALSE(store.removeDirectory("fa", "2"));
    EXPECT_TRUE(fs::exists(temp.path / "precious" / "file"));
}

// One bad entry rejects the whole text: in the case without rtl the sound "fa" entry is lost along
// with "ga". Types are not converted, so "true" is no boolean and 3 is no version. An unknown
// field is ignored, and an empty object is a valid, empty index rather than a failure.
TEST(LanguagePackStore, IndexDecodesAllOrNothing) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<PackIndex> index;
    };
    const InstalledPack fa{"fa", "3", "فارسی", true};
    const Case cases[] = {
        {"valid", R"({"fa":{"code":"fa","version":"3","name":"فارسی","rtl":true,"extra":1}})",
         PackIndex{{"fa", fa}}},
        {"empty object", "{}", PackIndex{}},
        {"entry without rtl",
         R"({"fa":{"code":"fa","version":"3","name":"x","rtl":true},"ga":{"code":"ga","version":"1","name":"y"}})",
         std::nullopt},
        {"rtl as text", R"({"fa":{"code":"fa","version":"3","name":"x","rtl":"true"}})",
         std::nullopt},
        {"version as number", R"({"fa":{"code":"fa","version":3,"name":"x","rtl":true}})",
         std::nullopt},
        {"entry not an object", R"({"fa":1})", std::nullopt},
        {"array", "[]", std::nullopt},
        {"not json", "{", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguagePackStore::decodeIndex(c.json), c.index) << c.name;
    }
    EXPECT_EQ(LanguagePackStore::encodeIndex({}), "{}");
    EXPECT_EQ(LanguagePackStore::encodeIndex({{"fa", fa}}),
              R"({"fa":{"code":"fa","version":"3","name":"فارسی","rtl":true}})");
}

TEST(LanguagePackStore, SavedIndexReadsBackAndABadOneReadsEmpty) {
    TempFolder temp;
    const auto group = temp.path / "group";
    LanguagePackStore store{GroupFolder(group)};
    EXPECT_TRUE(store.installed().empty());
    const PackIndex index{{"fa", {"fa", "3", "Farsi", true}},
                          {"ga", {"ga", "1", "Gaeilge", false}}};
    ASSERT_TRUE(store.save(index));
    EXPECT_EQ(store.installed(), index);
    EXPECT_EQ(modeOf(group / "language_packs"), 0600u);
    // Goes round the store to put a broken index in the same file. installed() then gives an empty
    // index, just as it does when nothing has been saved, so callers cannot tell the two apart.
    GroupDefaults(GroupFolder(group)).setData("language_packs", R"({"fa":{"code":"fa"}})");
    EXPECT_TRUE(store.installed().empty());
}

TEST(LanguagePackStore, BundleNeedsTheIndexEntryAndItsStringsFile) {
    TempFolder temp;
    LanguagePackStore store{GroupFolder(temp.path / "group")};
    // The index names version 3, and that version decides which directory bundle looks in.
    ASSERT_TRUE(store.save({{"fa", {"fa", "3", "Farsi", true}}}));
    EXPECT_FALSE(store.bundle("fa").has_value());  // no folder yet
    ASSERT_TRUE(store.createDirectory("fa", "3").has_value());
    const auto plurals = data::plist::write(data::Json{
        {"days",
         {{"NSStringLocalizedFormatKey", "%#@n@"},
          {"n", {{"NSStringFormatSpecTypeKey", "NSStringPluralRuleType"}, {"other", "%d روز"}}}}}});
    ASSERT_TRUE(store.writeFile("fa", "3", "Localizable.stringsdict", plurals));
    EXPECT_FALSE(store.bundle("fa").has_value());  // the plural table alone is no pack
    // The number under "n" is not text. It does not spoil the file, but find gives null for it
    // just as for a missing key.
    ASSERT_TRUE(store.writeFile("fa", "3", "Localizable.strings",
                                data::plist::write(data::Json{{"hello", "سلام"}, {"n", 1}})));
    const auto bundle = store.bundle("fa");
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->directory, *store.directory("fa", "3"));
    ASSERT_NE(bundle->find("hello"), nullptr);
    EXPECT_EQ(*bundle->find("hello"), "سلام");
    EXPECT_EQ(bundle->find("n"), nullptr);
    EXPECT_EQ(bundle->plurals["days"]["n"]["other"], "%d روز");
    // An index without this code gives no bundle, whatever other packs are installed.
    EXPECT_FALSE(store.bundle("ga").has_value());
}

}  // namespace
}  // namespace nimbra::shared
