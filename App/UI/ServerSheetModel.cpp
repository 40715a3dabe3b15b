/*
 * Builds the rows of the server list from the selected id and the subscription, and turns a tap
 * into a server change, a plain close or the subscription screen. serverSheetRows() works out the
 * flags of each row, serverChoice() decides from those flags alone, and choose() acts on the
 * decision. The model keeps the last rows built and swaps the whole set when the account or the
 * language changes. It does not close the sheet itself but emits closeRequested() for a listener
 * to act on.
 */
#include "App/UI/ServerSheetModel.hpp"

#include "App/AppServices.hpp"
#include "App/Data/Models/TextUtil.hpp"
#include "App/UI/HomeRules.hpp"

namespace nimbra::app {

namespace {

// The outbound's type; else the backend's protocol name unless it says the server cannot be
// used; else nothing.
std::string subtitleOf(const data::ServerEntry& server) {
    if (auto label = server.protocolLabel(); !label.empty()) return label;
    if (server.protocolName && *server.protocolName != "unavailable")
        return data::capitalizedWords(*server.protocolName);
    return {};
}

}  // namespace

std::vector<ServerSheetRow> serverSheetRows(
    const std::optional<std::string>& selectedId,
    const std::optional<data::SubscriptionResponse>& subscription, bool canOpenSubscription,
    const data::LocalizationProvider& l10n) {
    std::vector<ServerSheetRow> rows;
    ServerSheetRow automatic;
    automatic.name = l10n.string("server_auto");
    automatic.subtitle = l10n.string("server_auto_subtitle");
    // No selected id means the automatic choice. An id that matches no server in the list leaves
    // every row unselected, this one included.
    automatic.selected = !selectedId;
    automatic.trailing = automatic.selected ? "checkmark" : "";
    automatic.a11yLabel = automatic.name + ", " + automatic.subtitle;
    rows.push_back(std::move(automatic));
    if (!subscription) return rows;

    for (const auto& server : subscription->servers) {
        ServerSheetRow row;
        row.id = server.id;
        row.name = server.displayName(l10n);
        row.subtitle = subtitleOf(server);
        row.country = server.country;
        row.flagUrl = server.flagImageUrl().value_or("");
        row.selectable = server.isSelectable();
        // An absent selectedId never equals a string, so no server is marked under the automatic
        // choice.
        row.selected = selectedId == server.id;
        // A locked server shows its lock even when it is the chosen one.
        row.trailing = !row.selectable ? "lock" : row.selected ? "checkmark" : "";
        // A locked row can be tapped only when there is a subscription screen to open.
        row.enabled = row.selectable || canOpenSubscription;
        // The lock comes first, so a locked row is read out as locked and without its subtitle.
        row.a11yLabel = !row.selectable ? home::formatted(l10n, "a11y_server_locked", {row.name})
                        : row.subtitle.empty() ? row.name
                                               : row.name + ", " + row.subtitle;
        row.divider = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

ServerChoice serverChoice(const ServerSheetRow& row) {
    // The order matters. A locked row that is also the chosen one gives Subscribe, not Keep, when
    // it is enabled; without a subscription screen it is disabled and gives Nothing.
    if (!row.enabled) return ServerChoice::Nothing;
    if (!row.selectable) return ServerChoice::Subscribe;
    return row.selected ? ServerChoice::Keep : ServerChoice::Select;
}

ServerSheetModel::ServerSheetModel(Parts parts, AppServices& services,
                                   std::function<void()> openSubscription, QObject* parent)
    : QAbstractListModel(parent),
      parts_(parts),
      clock_(services.clock),
      texts_(services.localization),
      openSubscription_(std::move(openSubscription)) {
    connect(&parts_.account, &AccountStore::changed, this, &ServerSheetModel::refresh);
    connect(&parts_.account, &AccountStore::accountChanged, this, &ServerSheetModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &ServerSheetModel::refresh);
    // Filled directly, without a model reset, since no view can be attached during construction.
    rows_ = serverSheetRows(parts_.account.selectedServerId(), parts_.account.subscriptionData(),
                            bool(openSubscription_), texts_);
}

void ServerSheetModel::refresh() {
    auto rows = serverSheetRows(parts_.account.selectedServerId(),
                                parts_.account.subscriptionData(), bool(openSubscription_), texts_);
    // A reset makes views rebuild all their rows, so it is skipped when nothing differs. The swap
    // must stand between the begin and end calls, as QAbstractItemModel requires.
    if (rows != rows_) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Sent even when the rows are equal, because the title follows the language and not the rows.
    emit titleChanged();
}

QString ServerSheetModel::title() const {
    return QString::fromStdString(texts_.string("server_sheet_title"));
}

void ServerSheetModel::choose(int index) {
    if (index < 0 || index >= rowCount()) return;
    // A copy, not a reference: if a call below leads to refresh(), rows_ is replaced and a
    // reference into it would dangle.
    const ServerSheetRow row = rows_[static_cast<std::size_t>(index)];
    switch (serverChoice(row)) {
        case ServerChoice::Select:
            // For the automatic row the id is absent, which is how that choice is passed on.
            parts_.connection.selectServer(row.id);
            emit closeRequested();
            return;
        case ServerChoice::Keep:
            emit closeRequested();
            return;
        // Comes up only with a non-empty openSubscription_, since a locked row is enabled only
        // then; the timer therefore never calls an empty function.
        case ServerChoice::Subscribe:
            // Runs after the sheet has gone, so it holds nothing of the sheet; set before the
            // close, whose listener may take the sheet down at once.
            clock_.startTimer(subscriptionDelay, [open = openSubscription_] { open(); });
            emit closeRequested();
            return;
        case ServerChoice::Nothing:
            return;
    }
}

int ServerSheetModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ServerSheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    switch (role) {
        case ServerIdRole:
            // The automatic row's absent id becomes an empty string, so QML gets a string for each
            // row.
            return q(row.id.value_or(""));
        case NameRole:
            return q(row.name);
        case SubtitleRole:
            return q(row.subtitle);
        case CountryRole:
            return q(row.country);
        case FlagUrlRole:
            return q(row.flagUrl);
        case SelectableRole:
            return row.selectable;
        case SelectedRole:
            return row.selected;
        case TrailingRole:
            return q(row.trailing);
        case EnabledRole:
            return row.enabled;
        case A11yLabelRole:
            return q(row.a11yLabel);
        case DividerRole:
            return row.divider;
        default:
            return {};
    }
}

QHash<int, QByteArray> ServerSheetModel::roleNames() const {
    // QML delegates read the roles by these names, so a new role needs an entry here as well as a
    // case in data().
    return {
        {ServerIdRole, "serverId"},   {NameRole, "name"},         {SubtitleRole, "subtitle"},
        {CountryRole, "country"},     {FlagUrlRole, "flagUrl"},   {SelectableRole, "selectable"},
        {SelectedRole, "selected"},   {TrailingRole, "trailing"}, {EnabledRole, "enabled"},
        {A11yLabelRole, "a11yLabel"}, {DividerRole, "divider"},
    };
}

}  // namespace nimbra::app
