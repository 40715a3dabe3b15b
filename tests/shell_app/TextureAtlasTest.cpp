#include <optional>

#include <gtest/gtest.h>

#include <QByteArray>

#include "App/Shell/TextureAtlas.hpp"

namespace nimbra::shell {
namespace {

// Restores one environment variable as the test found it.
class KeptVariable {
public:
    explicit KeptVariable(const char* name) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) was_ = qgetenv(name);
    }
    ~KeptVariable() {
        if (was_)
            qputenv(name_, *was_);
        else
            qunsetenv(name_);
    }
    KeptVariable(const KeptVariable&) = delete;
    KeptVariable& operator=(const KeptVariable&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> was_;
};

// Unset, each side is limited; a side the user set stays theirs, the other is still limited.
TEST(TextureAtlas, LimitsEachSideTheEnvironmentLeavesUnset) {
    const KeptVariable width("QSG_ATLAS_WIDTH");
    const KeptVariable height("QSG_ATLAS_HEIGHT");
    qunsetenv("QSG_ATLAS_WIDTH");
    qunsetenv("QSG_ATLAS_HEIGHT");
    limitTextureAtlas();
    EXPECT_EQ(qgetenv("QSG_ATLAS_WIDTH"), "512");
    EXPECT_EQ(qgetenv("QSG_ATLAS_HEIGHT"), "512");

    qputenv("QSG_ATLAS_WIDTH", "2048");
    qunsetenv("QSG_ATLAS_HEIGHT");
    limitTextureAtlas();
    EXPECT_EQ(qgetenv("QSG_ATLAS_WIDTH"), "2048");
    EXPECT_EQ(qgetenv("QSG_ATLAS_HEIGHT"), "512");
}

}  // namespace
}  // namespace nimbra::shell
