#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "App/UI/WebSheets/WebNavigation.hpp"

namespace nimbra::web {

// The rules and bookkeeping of one embedded page, for the QML web view that shows it: its
// scripts, the navigation policy with the OAuth redirect intercept and the dashboard bypass,
// the ready check's decisions, the failure log, and the service-tunnel claim it holds while it
// lives. The view calls in at each event; set the properties before it completes.
class WebPageHost : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl startUrl READ startUrl WRITE setStartUrl NOTIFY configured)
    Q_PROPERTY(QString redirectUri READ redirectUri WRITE setRedirectUri NOTIFY configured)
    Q_PROPERTY(
        QString dashboardPrefix READ dashboardPrefix WRITE setDashboardPrefix NOTIFY configured)
    Q_PROPERTY(QString prefillEmail READ prefillEmail WRITE setPrefillEmail NOTIFY configured)
    Q_PROPERTY(QString externalHost READ externalHost WRITE setExternalHost NOTIFY configured)
    // [{name, source}] to run at document end in the main frame, in this order.
    Q_PROPERTY(QVariantList userScripts READ userScripts NOTIFY configured)
    Q_PROPERTY(QString prefillScript READ prefillScript NOTIFY configured)
    Q_PROPERTY(QString readyScript READ readyScript CONSTANT)
    // Milliseconds between two ready checks.
    Q_PROPERTY(int readyInterval READ readyInterval CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int navigationSerial READ navigationSerial NOTIFY navigationSerialChanged)
    Q_PROPERTY(bool viaServiceTunnel READ viaServiceTunnel CONSTANT)
    // The engine profile the view shows, held for the page's life.
    Q_PROPERTY(QObject* profile READ profile WRITE setProfile NOTIFY configured)

public:
    // The ready check gives up after this many repeats, 250 ms apart.
    static constexpr int readyTries = 120;
    enum ReadyStep { Stale = 0, Ready = 1, Again = 2 };
    Q_ENUM(ReadyStep)

    explicit WebPageHost(QObject* parent = nullptr);
    ~WebPageHost() override;

    void classBegin() override {}
    void componentComplete() override;

    // Whether the view may load it (the engine's navigation request). `kind` is the engine's
    // navigation type number.
    Q_INVOKABLE bool allowNavigation(const QUrl& url, bool mainFrame, int kind);
    // A new window: true when the view loads it itself. Only an http(s) window the user asked
    // for is taken.
    Q_INVOKABLE bool allowNewWindow(const QUrl& url, bool userInitiated);
    Q_INVOKABLE void loadStarted();
    // False when the finished address is taken (no prefill, no ready check then).
    Q_INVOKABLE bool loadSucceeded(const QUrl& url);
    // `stopped`: cancelled or interrupted by the policy (not written to the application log).
    Q_INVOKABLE void loadFailed(const QUrl& url, int domain, int code, const QString& text,
                                bool stopped);
    // One answer of the ready check for navigation `serial` at attempt `tries`.
    Q_INVOKABLE int readyAnswer(int serial, const QVariant& answer, int tries);

    QUrl startUrl() const { return startUrl_; }
    void setStartUrl(const QUrl& url);
    QString redirectUri() const { return redirectUri_; }
    void setRedirectUri(const QString& text);
    QString dashboardPrefix() const { return dashboardPrefix_; }
    void setDashboardPrefix(const QString& text);
    QString prefillEmail() const { return prefillEmail_; }
    void setPrefillEmail(const QString& text);
    QString externalHost() const { return externalHost_; }
    void setExternalHost(const QString& text);

    QVariantList userScripts() const;
    QString prefillScript() const;
    QString readyScript() const;
    bool ready() const { return ready_; }
    int readyInterval() const { return 250; }
    int navigationSerial() const { return serial_; }
    bool viaServiceTunnel() const { return viaServiceTunnel_; }
    bool handled() const { return handled_; }
    QObject* profile() const { return profile_; }
    void setProfile(QObject* profile);

    PageRules rules() const;

signals:
    void configured();
    void readyChanged();
    void navigationSerialChanged();
    // The OAuth redirect, once; after the policy's answer.
    void redirected(const QUrl& url);
    // The dashboard was asked for: the view loads its start address again.
    void startAgain();

private:
    void setReady(bool ready);

    QUrl startUrl_;
    QString redirectUri_;
    QString dashboardPrefix_;
    QString prefillEmail_;
    QString externalHost_;
    bool ready_ = false;
    int serial_ = 0;
    bool handled_ = false;
    bool viaServiceTunnel_ = false;
    QObject* profile_ = nullptr;
};

}  // namespace nimbra::web
