#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "App/Data/Countries/SiteCountries.hpp"

namespace nimbra::app {

// The register form's country picker: the site's country names in the interface language,
// sorted by the language's collation, filtered by the search text (shown or site name,
// ignoring case). Main thread only.
class AuthCountryPicker : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY queryChanged)

public:
    enum Role { ValueRole = Qt::UserRole + 1, DisplayRole, SelectedRole };

    AuthCountryPicker(std::string languageCode, QString selection, QObject* parent = nullptr);

    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString selection() const { return selection_; }

    // The entries the search leaves, in order.
    const std::vector<data::SiteCountries::Entry>& filtered() const { return filtered_; }

    // The row's site name becomes the selection.
    Q_INVOKABLE void choose(int row);
    // The row of the selection, -1 when it is filtered out or none.
    Q_INVOKABLE int selectedRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void queryChanged();
    void selectionChanged();
    void chosen(const QString& value);

private:
    std::vector<data::SiteCountries::Entry> entries_;
    std::vector<data::SiteCountries::Entry> filtered_;
    QString query_;
    QString selection_;
};

}  // namespace nimbra::app
