// The profile's folders: a new one at each clearing, the old one, its cache with it, removed once
// no page shows it; the engine's data of the earlier layout removed before it starts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::web {
namespace {

using test::pumpUntil;

TEST(WebEnvironmentTest, EachClearingNamesANewProfileFolderAndTheOldGoesOnceUnused) {
    test::ensureApp();
    const test::TempDir dir;
    const QString storage = QString::fromStdString(dir.path.string());
    WebEnvironment& web = WebEnvironment::instance();
    WebServices services;
    services.storagePath = storage;
    web.install(services);
    const auto exists = [](const QString& path) { return QFileInfo::exists(path); };

    // Before the engine runs: the folder with everything in it goes at once, its cache too.
    const QString first = web.profileFolder();
    EXPECT_TRUE(web.profileCacheFolder().startsWith(first + "/"));
    ASSERT_TRUE(QDir().mkpath(first + "/Local Storage"));
    ASSERT_TRUE(QDir().mkpath(web.profileCacheFolder() + "/Cache"));
    web.clearWebSession();
    EXPECT_FALSE(exists(first));
    const QString second = web.profileFolder();
    EXPECT_NE(second, first);
    EXPECT_TRUE(web.profileCacheFolder().startsWith(second + "/"));
    // The name is kept for the next run.
    web.install(services);
    EXPECT_EQ(web.profileFolder(), second);

    // While it runs: a profile a page still shows keeps its folder until the page goes.
    ASSERT_TRUE(QDir().mkpath(second + "/IndexedDB"));
    auto* shown = new QObject;
    shown->setProperty("storageName", web.profileName());
    const QPointer<QObject> watch(shown);
    web.adoptProfile(shown, nullptr);
    web.holdProfile(shown);
    web.clearWebSession();
    EXPECT_EQ(web.profile(), nullptr);
    EXPECT_NE(web.profileFolder(), second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch);
    EXPECT_TRUE(exists(second));

    web.releaseProfile(shown);
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watch.isNull();
    }));
    EXPECT_FALSE(exists(second));
    web.install({});
}

// A storage folder of the web environment and a folder beside it that is not ours.
class WebStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApp();
        services.storagePath = storage;
        web.install(services);
    }
    void TearDown() override { web.install({}); }
    static bool write(const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }

    const test::TempDir dir;
    const test::TempDir outside;
    const QString storage = QString::fromStdString(dir.path.string());
    const QString elsewhere = QString::fromStdString(outside.path.string());
    WebEnvironment& web = WebEnvironment::instance();
    WebServices services;
};

TEST_F(WebStorageTest, TheEarlierLayoutsDataGoesAndNothingElse) {
    // The profile of today, with its name file.
    const QString name = web.profileName();
    ASSERT_TRUE(write(web.profileFolder() + "/Local Storage/leveldb/000003.log"));
    ASSERT_TRUE(write(web.profileCacheFolder() + "/Cache/index"));
    // The engine's data as it once lay, a link to a folder that is not ours among it.
    for (const char* path : {"/Cookies", "/Cookies-journal", "/.org.chromium.x", "/IndexedDB/a/b",
                             "/Local Storage/leveldb/LOG", "/cache/Cache/index"}) {
        ASSERT_TRUE(write(storage + path)) << path;
    }
    ASSERT_TRUE(write(elsewhere + "/keep"));
    ASSERT_TRUE(QFile::link(elsewhere, storage + "/linked"));
    ASSERT_TRUE(QFile::link(elsewhere + "/gone", storage + "/dangling"));

    web.removeEarlierLayout();
    EXPECT_EQ(QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot),
              QStringList({"profile", "profiles"}));
    EXPECT_TRUE(QFileInfo::exists(web.profileFolder() + "/Local Storage/leveldb/000003.log"));
    EXPECT_TRUE(QFileInfo::exists(web.profileCacheFolder() + "/Cache/index"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep"));
    web.install(services);
    EXPECT_EQ(web.profileName(), name);
    web.install({});
}

// Tidying the profiles folder removes our unused profile folders, never what a link in it (or
// the folder itself, as a link) points at.
TEST_F(WebStorageTest, UnusedProfilesGoButNothingBehindALink) {
    const QString profiles = storage + "/profiles";
    ASSERT_TRUE(write(elsewhere + "/keep"));
    ASSERT_TRUE(write(elsewhere + "/p-0000000000000002/keep"));
    ASSERT_TRUE(write(profiles + "/p-0000000000000001/Cookies"));
    ASSERT_TRUE(write(profiles + "/not-ours/keep"));
    ASSERT_TRUE(QFile::link(elsewhere, profiles + "/p-00000000000000aa"));
    ASSERT_TRUE(QFile::link(elsewhere + "/p-0000000000000002", profiles + "/p-00000000000000bb"));

    web.clearWebSession();
    EXPECT_FALSE(QFileInfo::exists(profiles + "/p-0000000000000001"));
    EXPECT_FALSE(QFileInfo(profiles + "/p-00000000000000aa").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(profiles + "/not-ours/keep"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/p-0000000000000002/keep"));

    // The profiles folder itself a link: nothing behind it is touched.
    ASSERT_TRUE(QDir(profiles).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, profiles));
    web.clearWebSession();
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/p-0000000000000002/keep"));
    web.install({});
}

}  // namespace
}  // namespace nimbra::web
