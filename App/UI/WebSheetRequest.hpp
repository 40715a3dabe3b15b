#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QVariantMap>

namespace nimbra::app {

// One page of the account site to show in the embedded web sheet. A fresh id for every request:
// it is the identity of the presentation.
struct WebSheetRequest {
    std::string id;
    std::string url;
    // Shown in the sheet's header.
    std::string domainLabel;
    std::optional<std::string> prefillEmail;
    std::optional<std::string> title;
    // When present, navigations to other hosts open in the browser instead.
    std::optional<std::string> externalHost;

    bool operator==(const WebSheetRequest&) const = default;

    // For QML: every member by name, absent ones as empty texts.
    QVariantMap toVariant() const {
        const auto text = [](const std::optional<std::string>& value) {
            return QString::fromStdString(value.value_or(""));
        };
        return {{QStringLiteral("id"), QString::fromStdString(id)},
                {QStringLiteral("url"), QString::fromStdString(url)},
                {QStringLiteral("domainLabel"), QString::fromStdString(domainLabel)},
                {QStringLiteral("prefillEmail"), text(prefillEmail)},
                {QStringLiteral("title"), text(title)},
                {QStringLiteral("externalHost"), text(externalHost)}};
    }
};

}  // namespace nimbra::app
