#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "App/Data/Formats/InternetDateTime.hpp"
#include "App/Data/Models/AccountNotification.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/AppNotification.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/NoticeCentre.hpp"

namespace nimbra::app {

class AppServices;
class LinkOpener;

// One entry of the notifications sheet: an in-app notice or an account message.
struct NotificationRow {
    enum class Kind { Local, Cabinet };
    Kind kind = Kind::Local;
    // "l:" and the notice's id, or "c:" and the message's number.
    std::string id;
    std::string title;
    std::string body;
    // Absent for a message whose creation time does not read: it sorts after all others and
    // shows no date.
    std::optional<data::Instant> date;
    bool read = false;
    bool link = false;
    bool operator==(const NotificationRow&) const = default;
};

// Notices then messages, each in its list's order, sorted newest first; equal dates keep that
// order. A notice's title is its key's text.
std::vector<NotificationRow> notificationRows(
    const std::vector<data::AppNotification>& notices,
    const std::vector<data::CabinetNotification>& messages, const data::LocalizationProvider& l10n);

// The notifications sheet: the merged list as a list model, read-all, the fetch each time the
// sheet is shown, and taps that mark read and open a message's link through the link rule
// (LinkOpener). Main thread only.
class NotificationsSheetModel : public QAbstractListModel {
    Q_OBJECT
    // The read-all button stands while anything is unread, counted as the bell counts.
    Q_PROPERTY(bool readAllShown READ readAllShown NOTIFY changed)
    // No rows: the empty state shows.
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        AccountStore& account;
        NoticeCentre& notices;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.account, s.notices};
        }
    };

    enum Role {
        RowIdRole = Qt::UserRole + 1,  // "rowId"
        TitleRole,                     // "title"
        BodyRole,                      // "body": empty without one
        DateTextRole,                  // "dateText": the locale's numeric date and short time
        ReadRole,                      // "read"
        LinkRole,                      // "link": a chevron is drawn
    };

    NotificationsSheetModel(Parts parts, AppServices& services, LinkOpener& links,
                            QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::vector<NotificationRow>& rows() const { return rows_; }
    bool readAllShown() const;
    bool empty() const { return rows_.empty(); }

    // The sheet came on screen: the account messages are fetched anew.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void readAll();
    // Marks the row read; an account message's link then opens by the link rule.
    Q_INVOKABLE void tap(int row);

signals:
    void changed();

private:
    void refresh();

    Parts parts_;
    AppServices& services_;
    LinkOpener& links_;
    std::vector<NotificationRow> rows_;
};

}  // namespace nimbra::app
