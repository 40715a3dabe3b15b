#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

namespace nimbra::vpn::test {

// Network sessions and coroutines need an application object; this test program shares one,
// whoever makes it first.
inline void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "vpn_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

inline nlohmann::json fixture(const std::string& relative) {
    std::ifstream in(std::string(NIMBRA_FIXTURES_DIR) + "/vpn/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

}  // namespace nimbra::vpn::test
