#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <QFile>

#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using test::TempStores;

TEST(SettingsStore, EveryKindSurvivesReopening) {
    TempStores t;
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    binary += "@ByteArray(\n\"x\"=;#";
    t.defaults->setData("bytes", binary);
    t.defaults->setString("text", "@hello = world; ü");
    t.defaults->setDouble("number", 1.0 / 3.0);
    t.defaults->setInteger("integer", -9007199254740993LL);
    t.defaults->setBool("flag", true);

    const SettingsStore reopened = t.reopened();
    for (const SettingsStore* s :
         {static_cast<const SettingsStore*>(t.defaults.get()), &reopened}) {
        EXPECT_EQ(s->data("bytes"), binary);
        EXPECT_EQ(s->string("text"), "@hello = world; ü");
        EXPECT_EQ(s->doubleValue("number"), 1.0 / 3.0);
        EXPECT_EQ(s->integer("integer"), -9007199254740993LL);
        EXPECT_EQ(s->boolean("flag"), true);
    }
}

TEST(SettingsStore, KindsDoNotMixAndRemovalIsPrecise) {
    TempStores t;
    t.defaults->setData("bytes", "abc");
    t.defaults->setString("word", "abc");
    t.defaults->setString("other", "kept");
    const SettingsStore again = t.reopened();
    EXPECT_FALSE(again.string("bytes"));
    EXPECT_FALSE(again.data("word"));
    EXPECT_FALSE(again.doubleValue("word"));
    EXPECT_FALSE(again.integer("bytes"));
    EXPECT_FALSE(again.string("missing"));
    EXPECT_FALSE(again.contains("missing"));

    t.defaults->remove("word");
    t.defaults->remove("");  // never "everything"
    const SettingsStore after = t.reopened();
    EXPECT_FALSE(after.contains("word"));
    EXPECT_TRUE(after.contains("bytes"));
    EXPECT_EQ(after.string("other"), "kept");
}

// The file's inode: QSettings writes a new file and renames it over the old one, so the inode
// changes with every write and only then.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return 0;
    return st.st_ino;
}

// What another process leaves: a whole new file renamed over the old one.
void replaceFile(const QString& path, const QByteArray& text) {
    QFile out(path + ".other");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();
    ASSERT_EQ(::rename((path + ".other").toLocal8Bit().constData(), path.toLocal8Bit().constData()),
              0);
}

QByteArray fileText(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

TEST(SettingsStore, AWriteOfTheHeldValueLeavesTheFileAlone) {
    TempStores t;
    const QString file = t.defaults->filePath();
    t.defaults->setData("bytes", std::string("\0\x01sealed", 8));
    t.defaults->setString("word", "abc");
    t.defaults->setInteger("count", 3);
    t.defaults->setString("group/key", "v");
    const ino_t written = inodeOf(file);
    t.defaults->setData("bytes", std::string("\0\x01sealed", 8));
    t.defaults->setString("word", "abc");
    t.defaults->setInteger("count", 3);
    t.defaults->remove("missing");
    EXPECT_EQ(inodeOf(file), written);
    t.defaults->setString("word", "abd");
    EXPECT_NE(inodeOf(file), written);

    // A key below the removed one goes too.
    t.defaults->remove("group");
    EXPECT_EQ(fileText(file).indexOf("group"), -1);

    // Values as a previous run left them in the file.
    QTemporaryDir dir;
    const QString earlier = dir.filePath("earlier.conf");
    replaceFile(earlier, "[General]\nbytes=@ByteArray(sealed)\nword=abc\n");
    SettingsStore store(earlier);
    const ino_t before = inodeOf(earlier);
    store.setData("bytes", "sealed");
    store.setString("word", "abc");
    EXPECT_EQ(inodeOf(earlier), before);
}

TEST(SettingsStore, AHeldValueIsWrittenWhenTheFileChangedMeanwhile) {
    TempStores t;
    const QString file = t.defaults->filePath();
    t.defaults->setString("word", "abc");

    // Another process changed the value: ours is written again.
    replaceFile(file, "[General]\nword=changed\n");
    t.defaults->setString("word", "abc");
    EXPECT_NE(fileText(file).indexOf("word=abc"), -1) << fileText(file).constData();

    // The file was removed: the value is written to a new one.
    ASSERT_TRUE(QFile::remove(file));
    t.defaults->setString("word", "abc");
    EXPECT_NE(fileText(file).indexOf("word=abc"), -1) << fileText(file).constData();
}

// The permission bits of a path, -1 when it cannot be read.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The usual umask of a desktop session, for the time of one test.
struct Umask {
    mode_t previous = ::umask(022);
    ~Umask() { ::umask(previous); }
};

// The suite holds the cached profile, services, purchases, balances and account notices.
TEST(SettingsStore, FileIsMadePrivateFromTheStartInAPrivateFolder) {
    Umask umask;
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/eu.nimbra-vpn.mac");
    const QString file = folder + "/eu.nimbra-vpn.mac.conf";
    SettingsStore store(file);
    EXPECT_EQ(modeOf(dir.filePath("config")), 0700);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);  // before the first write

    store.setString("cache_profile", "ann@example.com");
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(SettingsStore(file).string("cache_profile"), "ann@example.com");

    // Removed behind the store's back: the next write makes it private again.
    ASSERT_TRUE(QFile::remove(file));
    store.setString("cache_profile", "bob@example.com");
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(SettingsStore(file).string("cache_profile"), "bob@example.com");
}

TEST(SettingsStore, AnExistingOpenFolderAndFileAreNarrowed) {
    Umask umask;
    QTemporaryDir dir;
    const QString folder = dir.filePath("eu.nimbra-vpn.mac");
    const QString file = folder + "/eu.nimbra-vpn.mac.conf";
    ASSERT_EQ(::mkdir(folder.toLocal8Bit().constData(), 0755), 0);
    std::ofstream(file.toStdString()) << "[General]\nkept=yes\n";
    ASSERT_EQ(modeOf(file), 0644);

    SettingsStore store(file);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(store.string("kept"), "yes");
    store.setString("more", "x");
    EXPECT_EQ(modeOf(file), 0600);
}

TEST(SettingsStore, ASharedFolderIsLeftAsItIs) {
    Umask umask;
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared");
    ASSERT_EQ(::mkdir(shared.toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 01777), 0);  // like /tmp
    SettingsStore store(shared + "/suite.conf");
    store.setBool("flag", true);
    EXPECT_EQ(modeOf(shared), 01777);
    EXPECT_EQ(modeOf(shared + "/suite.conf"), 0600);
}

}  // namespace
}  // namespace nimbra::data
