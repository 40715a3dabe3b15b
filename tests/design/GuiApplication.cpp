// The icons draw text and SVG, which need a GUI application; the network tests here would
// otherwise make a plain one first, whichever test runs first.
#include <gtest/gtest.h>

#include "tests/fakes/QuickScene.hpp"

namespace {

class GuiApplication final : public ::testing::Environment {
public:
    void SetUp() override { nimbra::test::ensureGuiApp(); }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiApplication);

}  // namespace
