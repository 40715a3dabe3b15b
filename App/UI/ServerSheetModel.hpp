#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

class AppServices;

// One row of the server sheet: the automatic choice first, then every server of the
// subscription in its order, usable or not.
struct ServerSheetRow {
    // Absent for the automatic choice.
    std::optional<std::string> id;
    std::string name;
    // Empty: no subtitle line.
    std::string subtitle;
    std::string country;
    std::string flagUrl;
    bool selectable = true;
    bool selected = false;
    // "checkmark", "lock" or empty.
    std::string trailing;
    bool enabled = true;
    std::string a11yLabel;
    // A divider stands above every row but the first.
    bool divider = false;
    bool operator==(const ServerSheetRow&) const = default;
};

// `canOpenSubscription`: a locked row opens the subscription screen, so it stays enabled.
std::vector<ServerSheetRow> serverSheetRows(
    const std::optional<std::string>& selectedId,
    const std::optional<data::SubscriptionResponse>& subscription, bool canOpenSubscription,
    const data::LocalizationProvider& l10n);

// What tapping a row does.
enum class ServerChoice {
    Select,     // hand the choice to the state object, then close
    Keep,       // the row already chosen: close without touching the tunnel
    Subscribe,  // a locked row: close, then open the subscription screen 0.45 s later
    Nothing,    // a disabled row
};
ServerChoice serverChoice(const ServerSheetRow& row);

// The server sheet: its rows as a list model, following the subscription and the selection.
// Main thread only.
class ServerSheetModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        AccountStore& account;
        ConnectionController& connection;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.account, s.connection};
        }
    };

    enum Role {
        ServerIdRole = Qt::UserRole + 1,  // "serverId": empty for the automatic choice
        NameRole,                         // "name"
        SubtitleRole,                     // "subtitle"
        CountryRole,                      // "country"
        FlagUrlRole,                      // "flagUrl"
        SelectableRole,                   // "selectable"
        SelectedRole,                     // "selected"
        TrailingRole,                     // "trailing": "checkmark", "lock" or empty
        EnabledRole,                      // "enabled"
        A11yLabelRole,                    // "a11yLabel"
        DividerRole,                      // "divider"
    };

    static constexpr core::Clock::Duration subscriptionDelay = std::chrono::milliseconds(450);

    // `openSubscription` empty: locked rows cannot be tapped. It is called 0.45 s after the
    // sheet asked to close, whether or not the sheet still exists.
    ServerSheetModel(Parts parts, AppServices& services, std::function<void()> openSubscription,
                     QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::vector<ServerSheetRow>& rows() const { return rows_; }
    QString title() const;

    // A tap on the row at `row`.
    Q_INVOKABLE void choose(int row);

signals:
    void titleChanged();
    // The sheet is to close.
    void closeRequested();

private:
    void refresh();

    Parts parts_;
    core::Clock& clock_;
    const data::LocalizationProvider& texts_;
    std::function<void()> openSubscription_;
    std::vector<ServerSheetRow> rows_;
};

}  // namespace nimbra::app
