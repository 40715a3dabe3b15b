/*
 * Serves a searchable list of countries to a Qt view. The full list is built once, and each new
 * query rebuilds the filtered copy from it, which is what rows, roles and choose() refer to. The
 * selection is held as a site name and not as a row, so it survives filtering even while its entry
 * is hidden.
 */
#include "App/UI/AuthCountryPicker.hpp"

namespace nimbra::app {

// filtered_ copies entries_, which works because entries_ is declared first in the class and so is
// initialised first.
AuthCountryPicker::AuthCountryPicker(std::string languageCode, QString selection, QObject* parent)
    : QAbstractListModel(parent),
      entries_(data::SiteCountries::pickerEntries(languageCode)),
      filtered_(entries_),
      selection_(std::move(selection)) {}

void AuthCountryPicker::setQuery(const QString& query) {
    if (query == query_) return;
    // Any number of rows may come or go, so the whole model is reset; the list must change only
    // between the begin and end calls.
    beginResetModel();
    query_ = query;
    filtered_.clear();
    for (const auto& entry : entries_) {
        if (query_.isEmpty() ||
            QString::fromStdString(entry.display).contains(query_, Qt::CaseInsensitive) ||
            QString::fromStdString(entry.value).contains(query_, Qt::CaseInsensitive))
            filtered_.push_back(entry);
    }
    endResetModel();
    emit queryChanged();
}

void AuthCountryPicker::choose(int row) {
    if (row < 0 || row >= rowCount()) return;
    const QString value = QString::fromStdString(filtered_[std::size_t(row)].value);
    if (value != selection_) {
        // Must be taken before selection_ changes, or the old row would keep its mark in the view.
        // It is -1 when the search hides the old selection.
        const int before = selectedRow();
        selection_ = value;
        if (before >= 0) emit dataChanged(index(before), index(before), {SelectedRole});
        emit dataChanged(index(row), index(row), {SelectedRole});
        emit selectionChanged();
    }
    // Sent even when the row was already selected, so picking the current country again still
    // counts as a choice.
    emit chosen(value);
}

int AuthCountryPicker::selectedRow() const {
    const std::string selected = selection_.toStdString();
    for (std::size_t i = 0; i < filtered_.size(); ++i)
        if (filtered_[i].value == selected) return int(i);
    return -1;
}

int AuthCountryPicker::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children.
    return parent.isValid() ? 0 : int(filtered_.size());
}

QVariant AuthCountryPicker::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = filtered_[std::size_t(index.row())];
    switch (role) {
        case ValueRole:
            return QString::fromStdString(entry.value);
        case Qt::DisplayRole:
        case DisplayRole:
            return QString::fromStdString(entry.display);
        case SelectedRole:
            return selection_.toStdString() == entry.value;
        default:
            return {};
    }
}

QHash<int, QByteArray> AuthCountryPicker::roleNames() const {
    return {{ValueRole, "value"}, {DisplayRole, "displayName"}, {SelectedRole, "selected"}};
}

}  // namespace nimbra::app
