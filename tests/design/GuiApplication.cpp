// The icons draw text and SVG, which need a GUI application; the network tests here would
// otherwise make a plain one first, whichever test runs first.
#include <gtest/gtest.h>

#include "tests/fakes/QuickScene.hpp"

namespace {

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

}  // namespace
