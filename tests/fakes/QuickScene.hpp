#pragma once

#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

#include "App/Design/DesignEngine.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::test {

// A picture for a person to look at, kept beside the test program in the build folder.
inline bool keepPicture(const QImage& image, const QString& name) {
    return image.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
}

// A GUI application on the offscreen platform with Qt Quick's software renderer, shared by a
// test program; call before anything else makes an application object.
inline void ensureGuiApp() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A web sheet starts the web engine, whose sandbox cannot run as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "nimbra_gui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals go first, and the input devices it owns with them.
    [[maybe_unused]] static auto* app = new QGuiApplication(argc, argv);
}

// For a gui test program whose tests also make plain Qt objects (the local service): registered
// with ::testing::AddGlobalTestEnvironment, it makes the GUI application before any suite sets up,
// whichever test runs first.
class GuiApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ensureGuiApp(); }
};

// One QML item from text (Nimbra.Design importable) in an offscreen window of its own.
class QuickScene {
public:
    QuickScene(const QByteArray& qml, QSize size, design::FlagPipeline* flags = nullptr) {
        design::prepareEngine(engine_, flags);
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl(QStringLiteral("file:///scene.qml")));
        root_.reset(qobject_cast<QQuickItem*>(component.create()));
        errors_ = component.errorString();
        window_.resize(size);
        window_.setColor(Qt::black);
        if (root_) {
            root_->setParentItem(window_.contentItem());
            root_->setSize(size);
        }
        window_.show();
    }

    QQuickItem* root() const { return root_.get(); }
    QQuickWindow& window() { return window_; }
    QQmlEngine& engine() { return engine_; }
    const QString& errors() const { return errors_; }
    template <typename T = QQuickItem>
    T* find(const char* objectName) const {
        return root_ ? root_->findChild<T*>(QString::fromLatin1(objectName)) : nullptr;
    }

    // Lets bindings and animations settle for `ms`, then draws a frame.
    QImage grab(int ms = 50) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        return window_.grabWindow();
    }

private:
    // Before the engine: it needs the application object.
    bool appReady_ = (ensureGuiApp(), true);
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> root_;
    QString errors_;
};

}  // namespace nimbra::test
