#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nimbra::data
