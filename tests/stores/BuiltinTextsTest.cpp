// The shipped English and Russian tables read through Localization itself.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "App/Data/Localization.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"

namespace nimbra::data {
namespace {

// Reads the resource folder of the source tree with no overrides given and no language stored, so
// the preferred language passed to make() decides which table is used: "ru-RU" leads to "ru".
class BuiltinTexts : public ::testing::Test {
protected:
    std::unique_ptr<Localization> make(const char* preferred) {
        return std::make_unique<Localization>(Localization::Services{
            .settings = settings,
            .choices = choices,
            .packs = packs,
            .resources = NIMBRA_SOURCE_DIR "/App/Resources/Localization",
            .overrides = {},
            .preferredLanguages = {preferred},
        });
    }

    QTemporaryDir dir;
    InMemoryKeyValueStore settings;
    // The shared pointer is built from an empty owner and the address of settings, so it points
    // there without owning it and will not delete it. settings must therefore be declared first,
    // to be destroyed last.
    app::AppSettings choices{
        std::shared_ptr<KeyValueStore>(std::shared_ptr<KeyValueStore>(), &settings)};
    shared::LanguagePackStore packs{shared::GroupFolder(dir.filePath("group").toStdString())};
};

TEST_F(BuiltinTexts, RussianPluralsFollowTheRussianRules) {
    const auto l10n = make("ru-RU");
    ASSERT_EQ(l10n->code(), "ru");
    // The last digits choose the form: 1 and 21 take the first, 2 and 22 the second, 5 and 0 the
    // third. 11 takes the third too, although it ends in 1.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "1 устройство"},   {2, "2 устройства"},   {5, "5 устройств"}, {11, "11 устройств"},
        {21, "21 устройство"}, {22, "22 устройства"}, {0, "0 устройств"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(l10n->plural("devices_count", count), text) << count;
    }
    EXPECT_EQ(l10n->string("btn_connect"), "Подключить");
}

TEST_F(BuiltinTexts, EnglishPluralsAndTexts) {
    const auto l10n = make("en-GB");
    ASSERT_EQ(l10n->code(), "en");
    EXPECT_EQ(l10n->plural("devices_count", 1), "1 device");
    EXPECT_EQ(l10n->plural("devices_count", 0), "0 devices");
    EXPECT_EQ(l10n->plural("a11y_notifications_unread", 3), "3 unread notifications");
    EXPECT_EQ(l10n->string("btn_connect"), "Connect");
}

}  // namespace
}  // namespace nimbra::data
