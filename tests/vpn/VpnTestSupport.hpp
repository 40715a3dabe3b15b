#pragma once

#include <QCoreApplication>

namespace nimbra::vpn::test {

// Coroutines and queued work need an application object; one per test program.
inline QCoreApplication& app() {
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "vpn_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

}  // namespace nimbra::vpn::test
