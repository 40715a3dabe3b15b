#pragma once

// The main window over the real state object and the local service, signed out: what the sign-in
// screen tests, with and without the web engine, start from.

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/UI/AuthViewModel.hpp"
#include "tests/app/AppStateFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::app::test {

// Typed key by key into the window's focused item.
inline void typeText(QWindow& window, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(&window, *c);
}

class AuthWindowTest : public AppStateTest {
protected:
    AuthWindowTest() {
        hooks.evaluateUpdateGate = [] {};
    }
    ~AuthWindowTest() override { scene.reset(); }

    // The window signed out, at the landing step.
    AuthViewModel& open(QSize size = {820, 700}) {
        auto& vm = make();
        scene = std::make_unique<nimbra::test::MainWindowScene>(vm, services);
        auto& quick = scene->quick();
        quick.resize(size);
        quick.show();
        quick.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&quick));
        pumpUntil([&] { return QGuiApplication::focusWindow() == &quick; }, 2s);
        EXPECT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Auth; }));
        EXPECT_TRUE(pumpUntil([&] { return nimbra::test::shown(find("authLanding")); }));
        auto* model =
            qobject_cast<AuthViewModel*>(find("AuthView")->property("model").value<QObject*>());
        EXPECT_NE(model, nullptr);
        return *model;
    }

    QQuickWindow& quick() { return scene->quick(); }
    QQuickItem* find(const char* name) { return scene->find(name); }
    void click(const char* name) {
        auto* item = find(name);
        ASSERT_TRUE(nimbra::test::shown(item)) << name;
        scene->click(item);
    }

    std::unique_ptr<nimbra::test::MainWindowScene> scene;
};

}  // namespace nimbra::app::test
