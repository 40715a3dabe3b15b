#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

class QQuickWindow;

namespace nimbra::shell {

// Brings the main window forward: the existing one when there is one (closing it only hides it),
// else a new one made by `make`. Owns the window. Main thread.
class MainWindowOpener final : public QObject {
    Q_OBJECT

public:
    // Null when the window cannot be made.
    using Factory = std::function<std::unique_ptr<QQuickWindow>()>;

    explicit MainWindowOpener(Factory make, QObject* parent = nullptr);
    ~MainWindowOpener() override;

    // The window, made when there is none; null only when it cannot be made.
    QQuickWindow* window();
    // Shown (restored when minimised), raised and activated.
    Q_INVOKABLE void show();

signals:
    // The window was brought forward.
    void shown();
    // The user closed the window (its title bar's button, the window manager's close).
    void closed();

private:
    Factory make_;
    QPointer<QQuickWindow> window_;
};

}  // namespace nimbra::shell
