// The profile's folders: a new one at each clearing, the old one removed once no page shows it;
// the cache stays.
#include <gtest/gtest.h>

#include <QDir>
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

    // Before the engine runs: the folder with everything in it goes at once; the cache stays.
    const QString first = web.profileFolder();
    ASSERT_TRUE(QDir().mkpath(first + "/Local Storage"));
    ASSERT_TRUE(QDir().mkpath(storage + "/cache"));
    web.clearWebSession();
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(storage + "/cache"));
    const QString second = web.profileFolder();
    EXPECT_NE(second, first);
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
    EXPECT_TRUE(exists(storage + "/cache"));
    web.install({});
}

}  // namespace
}  // namespace nimbra::web
