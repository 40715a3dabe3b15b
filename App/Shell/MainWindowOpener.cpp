#include "App/Shell/MainWindowOpener.hpp"

#include <QQuickWindow>

namespace nimbra::shell {

MainWindowOpener::MainWindowOpener(Factory make, QObject* parent)
    : QObject(parent), make_(std::move(make)) {}

MainWindowOpener::~MainWindowOpener() {
    delete window_.data();
}

QQuickWindow* MainWindowOpener::window() {
    // Gone when its scene destroyed it; a new one is made like the first.
    if (!window_) {
        window_ = make_().release();
        // By name: the signal's argument type is not public, so a typed connection cannot be made.
        if (window_)
            connect(window_.data(), SIGNAL(closing(QQuickCloseEvent*)), this, SIGNAL(closed()));
    }
    return window_.data();
}

void MainWindowOpener::show() {
    QQuickWindow* window = this->window();
    if (!window) return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
    emit shown();
}

}  // namespace nimbra::shell
