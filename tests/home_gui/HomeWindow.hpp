#pragma once

// The main window as the shell makes it, on the home section, over the real state object against
// the local service and a scripted daemon.

#include <chrono>
#include <memory>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "tests/app/ConnectFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::app::test {

class HomeWindowFixture : public ConnectFixture {
protected:
    // The local service's version rule would require an update of a development build and
    // cover the screen.
    static AppState::Hooks noUpdateGate() {
        AppState::Hooks out;
        out.evaluateUpdateGate = [] {};
        return out;
    }

    ~HomeWindowFixture() override { scene.reset(); }

    // Shown and active, with the replies to what the window's first showing asked for
    // (refreshes, the bell) in.
    QQuickWindow& open(AppState& vm, QSize size = {820, 960}) {
        using namespace std::chrono_literals;
        scene = std::make_unique<nimbra::test::MainWindowScene>(vm, services);
        auto* quick = &scene->quick();
        quick->resize(size);
        quick->show();
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        pumpUntil([&] { return QGuiApplication::focusWindow() == quick; }, 2s);
        EXPECT_TRUE(pumpUntil([&] { return nimbra::test::shown(find("connectButton")); }));
        pumpUntil([] { return false; }, 600ms);
        return *quick;
    }

    QQuickWindow& quick() { return scene->quick(); }
    QQuickItem* find(const char* name) { return scene->find(name); }

    std::unique_ptr<nimbra::test::MainWindowScene> scene;
};

}  // namespace nimbra::app::test
