#pragma once

// The main window as the shell makes it, over a given state object, with the objects it binds
// (navigation, root view state, commands, the home screen's models), and the lookups the window
// tests share. Needs the GUI application (ensureGuiApp) first.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QStringList>
#include <QTest>

#include "App/AppServices.hpp"
#include "App/Design/QmlRoot.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/fakes/WebProfileFolder.hpp"

namespace nimbra::test {

// By object name, among the QML objects and the items drawn under `item` (delegates and popups
// included).
// The web engine's own items inside a page's view (built without run-time type information) are
// not walked.
inline bool holdsEngineItems(QQuickItem* item) {
    return item->objectName() == QLatin1String("webView");
}

inline QQuickItem* findItem(QQuickItem* item, QLatin1String name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    if (holdsEngineItems(item)) return nullptr;
    if (auto* found = item->findChild<QQuickItem*>(name)) return found;
    for (auto* child : item->childItems())
        if (auto* found = findItem(child, name)) return found;
    return nullptr;
}

// An item that is on screen: visible all the way up and not faded out.
inline bool shown(QQuickItem* item) {
    return item && item->isVisible() && item->opacity() > 0;
}

inline QPointF centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Every text drawn under `item` that is elided or reaches past `bounds` (scene coordinates).
inline QStringList cutTexts(QQuickItem* item, const QRectF& bounds) {
    QStringList out;
    if (!item || !item->isVisible() || item->opacity() == 0) return out;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
        const QRectF box = item->mapRectToScene(
            QRectF(0, 0, item->property("contentWidth").toReal(), item->height()));
        if (item->property("truncated").toBool() || box.left() < bounds.left() - 0.5 ||
            box.right() > bounds.right() + 0.5)
            out << item->property("text").toString();
    }
    if (holdsEngineItems(item)) return out;
    for (auto* child : item->childItems()) out << cutTexts(child, bounds);
    return out;
}

struct MainWindowExtras {
    QObject* updater = nullptr;
    // The update dialogs' presenter; none when null.
    QObject* updateDialogs = nullptr;
};

class MainWindowScene {
public:
    using Extras = MainWindowExtras;

    MainWindowScene(app::AppState& vm, app::AppServices& services, Extras extras = {})
        : navigation(std::make_unique<app::MainNavigation>(services.clock)),
          root(std::make_unique<app::RootViewState>(app::RootViewState::Parts::from(vm), services)),
          commands(std::make_unique<app::ShellCommands>(app::ShellCommands::Parts::from(vm),
                                                        *navigation, services.updateGate)),
          home(std::make_unique<app::HomeModels>(vm, services, *navigation,
                                                 app::HomeModels::Hooks{})),
          engine(std::make_unique<QQmlEngine>()) {
        ui::prepareEngine(*engine, nullptr, services.localization);
        useTestWebProfile();
        const auto object = [](QObject* value) { return QVariant::fromValue(value); };
        window = design::createFromModule(*engine, QStringLiteral("Nimbra.UI"),
                                          QStringLiteral("MainWindow"),
                                          {{"appState", object(&vm)},
                                           {"navigation", object(navigation.get())},
                                           {"rootState", object(root.get())},
                                           {"commands", object(commands.get())},
                                           {"updater", object(extras.updater)},
                                           {"gate", object(&services.updateGate)},
                                           {"updateDialogs", object(extras.updateDialogs)},
                                           {"home", object(home.get())}});
        if (!qobject_cast<QQuickWindow*>(window.get())) {
            std::fprintf(stderr, "the main window was not made\n");
            std::abort();
        }
    }

    ~MainWindowScene() {
        // The window first, while everything it binds to still exists.
        window.reset();
        engine.reset();
    }

    QQuickWindow& quick() const { return *qobject_cast<QQuickWindow*>(window.get()); }
    QQuickItem* find(const char* name) const {
        return findItem(quick().contentItem(), QLatin1String(name));
    }
    void click(QQuickItem* item) const {
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    std::unique_ptr<app::MainNavigation> navigation;
    std::unique_ptr<app::RootViewState> root;
    std::unique_ptr<app::ShellCommands> commands;
    std::unique_ptr<app::HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

}  // namespace nimbra::test
