#pragma once

#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "App/Data/Stores/EventLog.hpp"

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::app {

class AppServices;
class RootState;
class Session;

// The log pane: the journal by day (read when made and again at every change notice), clearing
// the journal and the logs, and the privacy page in the embedded web sheet. Main thread only.
class LogPaneModel : public QObject {
    Q_OBJECT
    // [{id, title, items: [{id, time, text, tone, label}]}], the newest day first; `tone` is
    // "secondary", "tint", "error" or "warning".
    Q_PROPERTY(QVariantList days READ days NOTIFY eventsChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY eventsChanged)
    // The privacy page (see WebSheetRequest::toVariant); empty when none is open.
    Q_PROPERTY(QVariantMap webPage READ webPage NOTIFY webPageChanged)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        Session& session;
        RootState& root;
        vpn::VpnManager& vpn;

        template <class State>
        static Parts from(State& s) {
            return {s.session, s.root, s.vpn()};
        }
    };

    LogPaneModel(Parts parts, AppServices& services, QObject* parent = nullptr);

    const std::vector<data::EventLog::Entry>& events() const { return events_; }
    QVariantList days() const;
    bool empty() const { return events_.empty(); }
    QVariantMap webPage() const { return webPage_; }

    // Empties the journal, the application log and the last tunnel error at once, then asks the
    // daemon to empty the engine's logs; a toast says so when it does not confirm.
    Q_INVOKABLE void clear();
    // Prepares the site's pages (through the service tunnel when the site is not reachable
    // directly) and then opens its privacy page.
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void closeWebPage();

signals:
    void eventsChanged();
    void webPageChanged();

private:
    void reload();
    QCoro::Task<> clearDaemonLogs();
    QCoro::Task<> showPrivacy(std::string site);

    Parts parts_;
    AppServices& services_;
    std::vector<data::EventLog::Entry> events_;
    QVariantMap webPage_;
};

}  // namespace nimbra::app
