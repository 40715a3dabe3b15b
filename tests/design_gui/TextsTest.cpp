#include "App/Design/Texts.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

class TableTexts final : public TextSource {
public:
    TableTexts(QString language, std::map<QString, QString> table)
        : language_(std::move(language)), table_(std::move(table)) {}
    QString language() const override { return language_; }
    QString text(const QString& key) const override {
        const auto found = table_.find(key);
        return found == table_.end() ? key : found->second;
    }

private:
    QString language_;
    std::map<QString, QString> table_;
};

// Real QML, offscreen: a label bound to a text, in a component of the module and in the scene.
TEST(TextsTest, BindingsToATextFollowTheLanguageTheEngineIsHanded) {
    test::QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Item {
    property string language: Texts.language
    TextLabel { objectName: "label"; text: Texts.get("btn_done") }
    TextButton { objectName: "button"; text: Texts.get("btn_done") }
})",
                           QSize(200, 100));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const auto shown = [&](const char* name) {
        return scene.find(name)->property("text").toString();
    };
    // Nothing handed in yet: every key reads as itself.
    EXPECT_EQ(shown("label"), "btn_done");

    installTexts(scene.engine(), std::make_shared<TableTexts>(
                                     "en", std::map<QString, QString>{{"btn_done", "Done"}}));
    EXPECT_EQ(shown("label"), "Done");
    EXPECT_EQ(shown("button"), "Done");
    EXPECT_EQ(scene.root()->property("language").toString(), "en");

    installTexts(scene.engine(), std::make_shared<TableTexts>(
                                     "de", std::map<QString, QString>{{"btn_done", "Fertig"}}));
    EXPECT_EQ(shown("label"), "Fertig");
    EXPECT_EQ(shown("button"), "Fertig");
    EXPECT_EQ(scene.root()->property("language").toString(), "de");

    // A key the language lacks reads as itself, and a removed source leaves the keys.
    installTexts(scene.engine(), std::make_shared<TableTexts>("fr", std::map<QString, QString>{}));
    EXPECT_EQ(shown("label"), "btn_done");
    installTexts(scene.engine(), nullptr);
    EXPECT_EQ(shown("button"), "btn_done");
}

}  // namespace
}  // namespace nimbra::design
