#pragma once

#include <optional>
#include <string_view>

#include <QObject>
#include <QString>

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::update {
class UpdateEngine;
}

namespace nimbra::shell {

// The update engine's windows as one dialog the main window shows: an offer to answer, "nothing
// newer" after the user's own check, or why a check or an installation failed. One dialog at a
// time; a newer one replaces it. Main thread.
class UpdateDialogs final : public QObject {
    Q_OBJECT
    // "" (none), "available", "none" or "error".
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    // The offered version as the feed displays it, and its release notes ("available").
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    // Why it failed, in the current language ("error").
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    UpdateDialogs(update::UpdateEngine& engine, const data::LocalizationProvider& texts,
                  QObject* parent = nullptr);

    QString kind() const { return kind_; }
    QString version() const { return version_; }
    QString notes() const { return notes_; }
    QString message() const;

    // The dialog's answer: an offer takes "install", "skip" or "later" ("close" counts as later,
    // so the engine is never left waiting); the other dialogs close on any answer.
    Q_INVOKABLE void answer(const QString& choice);

    // The text key of a failure's outcome code.
    static std::string_view errorKey(int code);

signals:
    void changed();
    // An offer came: the window that shows it comes forward.
    void offerShown();

private:
    void present(QString kind, QString version = {}, QString notes = {}, int code = 0);

    update::UpdateEngine& engine_;
    const data::LocalizationProvider& texts_;
    QString kind_;
    QString version_;
    QString notes_;
    int code_ = 0;
};

}  // namespace nimbra::shell
