#pragma once

#include <QCoreApplication>

#include "DaemonHarness.hpp"
#include "tests/fakes/InMemoryVpnServices.hpp"

namespace nimbra::test {

inline void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "vpn_integration_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace nimbra::test
