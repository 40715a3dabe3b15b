/*
 * Merges in-app notices and account messages into one sorted list and serves it as a flat list
 * model. Changes in the notices, the account or the language lead to refresh(), which rebuilds the
 * rows and picks the gentlest model update that fits. Taps and read-all do not edit the rows: they
 * go to the notice centre, whose signals bring the result back through refresh().
 */
#include "App/UI/NotificationsSheetModel.hpp"

#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/UI/LinkOpening.hpp"

namespace nimbra::app {

std::vector<NotificationRow> notificationRows(
    const std::vector<data::AppNotification>& notices,
    const std::vector<data::CabinetNotification>& messages,
    const data::LocalizationProvider& l10n) {
    std::vector<NotificationRow> rows;
    rows.reserve(notices.size() + messages.size());
    for (const auto& notice : notices) {
        rows.push_back(NotificationRow{
            .kind = NotificationRow::Kind::Local,
            .id = "l:" + notice.id,
            .title = l10n.string(notice.titleKey),
            .body = {},
            .date = std::chrono::time_point_cast<data::Instant::duration>(notice.date),
            .read = notice.read,
            .link = false,
        });
    }
    for (const auto& message : messages) {
        rows.push_back(NotificationRow{
            .kind = NotificationRow::Kind::Cabinet,
            .id = "c:" + std::to_string(message.id),
            .title = message.title,
            .body = message.body,
            .date = message.createdTime(),
            .read = message.readAt.has_value(),
            .link = message.url.has_value(),
        });
    }
    // A missing date counts as the earliest possible instant, which puts the row last in a
    // newest-first order.
    const auto when = [](const NotificationRow& row) {
        return row.date.value_or(data::Instant::min());
    };
    // The comparison must stay strict, as std::stable_sort requires, and that leaves equal dates
    // in place. Notices A (10) and B (none) with messages C (12) and D (10) come out as C, A, D,
    // B.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return when(a) > when(b); });
    return rows;
}

NotificationsSheetModel::NotificationsSheetModel(Parts parts, AppServices& services,
                                                 LinkOpener& links, QObject* parent)
    : QAbstractListModel(parent), parts_(parts), services_(services), links_(links) {
    for (const auto signal :
         {&NoticeCentre::notificationsChanged, &NoticeCentre::cabinetNotificationsChanged,
          &NoticeCentre::unreadCountChanged, &NoticeCentre::cabinetUnreadChanged})
        connect(&parts_.notices, signal, this, &NotificationsSheetModel::refresh);
    connect(&parts_.account, &AccountStore::accountChanged, this,
            &NotificationsSheetModel::refresh);
    // Notice titles are stored in the rows already translated, so a language change needs new
    // rows. The ids stay the same, so refresh() updates them without a reset.
    connect(&services.localization, &data::Localization::codeChanged, this,
            &NotificationsSheetModel::refresh);
    // Filled directly instead of through refresh(), so construction sends no model signals.
    rows_ = notificationRows(parts_.notices.notifications(), parts_.notices.cabinetNotifications(),
                             services.localization);
}

void NotificationsSheetModel::refresh() {
    auto rows = notificationRows(parts_.notices.notifications(),
                                 parts_.notices.cabinetNotifications(), services_.localization);
    const auto sameEntries = [&] {
        // Given both end iterators, std::equal also compares lengths, so an added or dropped entry
        // makes this false.
        return std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                          [](const auto& a, const auto& b) { return a.id == b.id; });
    };
    if (rows != rows_ && !rows_.empty() && sameEntries()) {
        // The same entries in the same order (one marked read): the rows keep their delegates,
        // and with them the keyboard focus.
        rows_ = std::move(rows);
        // The row count is the same as before, so these indexes cover the whole list. Without a
        // role list, views read every role again.
        emit dataChanged(index(0), index(rowCount() - 1));
    } else if (rows != rows_) {
        // Entries were added, removed or reordered. The rows must be swapped between the begin and
        // end calls, because views drop their old indexes around them.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Sent even when the rows are equal, since readAllShown depends on a count that is not part of
    // them.
    emit changed();
}

bool NotificationsSheetModel::readAllShown() const {
    return parts_.notices.unreadCount() >= 1;
}

void NotificationsSheetModel::shown() {
    services_.detach(parts_.notices.pollCabinetNotifications());
}

void NotificationsSheetModel::readAll() {
    parts_.notices.markAllNotificationsRead();
    services_.detach(parts_.notices.markCabinetRead(std::nullopt));
}

void NotificationsSheetModel::tap(int index) {
    if (index < 0 || index >= rowCount()) return;
    // A copy, not a reference: marking something read can trigger refresh(), which replaces rows_
    // while this function is still using the row.
    const NotificationRow row = rows_[static_cast<std::size_t>(index)];
    if (row.kind == NotificationRow::Kind::Local) {
        parts_.notices.markNotificationRead(QString::fromStdString(row.id.substr(2)));
        return;
    }
    // The text after "c:" was made by std::to_string, so it parses: "c:42" gives 42.
    const auto id = std::stoll(row.id.substr(2));
    std::optional<std::string> url;
    // The row holds only a flag for the link, so the URL is looked up by number. It is copied
    // before the read mark starts, as that may change the list. A message no longer in the list is
    // still marked but opens nothing.
    for (const auto& message : parts_.notices.cabinetNotifications())
        if (message.id == id) url = message.url;
    services_.detach(parts_.notices.markCabinetRead(std::vector<std::int64_t>{id}));
    if (url) links_.open(QString::fromStdString(*url));
}

int NotificationsSheetModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NotificationsSheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case RowIdRole:
            return QString::fromStdString(row.id);
        case TitleRole:
            return QString::fromStdString(row.title);
        case BodyRole:
            return QString::fromStdString(row.body);
        case DateTextRole:
            return QString::fromStdString(data::dateTime(row.date));
        case ReadRole:
            return row.read;
        case LinkRole:
            return row.link;
        default:
            return {};
    }
}

QHash<int, QByteArray> NotificationsSheetModel::roleNames() const {
    return {{RowIdRole, "rowId"},       {TitleRole, "title"}, {BodyRole, "body"},
            {DateTextRole, "dateText"}, {ReadRole, "read"},   {LinkRole, "link"}};
}

}  // namespace nimbra::app
