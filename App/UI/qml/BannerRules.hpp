#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "App/Data/RemoteContent.hpp"

namespace nimbra::ui {

// The home banners' rules that a test reads; QML only draws what they say.
namespace rules {

// Which buttons a home banner shows: a second row replaces the inline button.
struct HomeBannerButtons {
    bool inlineAction = false;
    bool secondRow = false;
    bool secondaryButton = false;
    bool operator==(const HomeBannerButtons&) const = default;
};
HomeBannerButtons homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                    bool hasSecondaryAction);

// The server banner card's look and buttons.
struct ServerBannerLook {
    QColor color;
    QString icon;  // the icon name
    bool showAction = false;
    bool prominent = false;  // the filled action button
    bool announce = false;   // announced each time it comes on screen
};
ServerBannerLook serverBannerLook(const data::RemoteContent::Banner& banner);
// Everything the card draws, for QML: id, title, text, actionLabel, dismissible and the look.
QVariantMap serverBannerModel(const data::RemoteContent::Banner& banner);

}  // namespace rules

// The rules above for QML, as `BannerRules`.
class BannerRules final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit BannerRules(QObject* parent = nullptr);

    // {inlineAction, secondRow, secondaryButton}
    Q_INVOKABLE QVariantMap homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                              bool hasSecondaryAction) const;
    // A server banner from its wire-like fields (kind "info"/"promo"/"warning", action
    // "url"/"tariffs"/"update"/"none"): the card's model.
    Q_INVOKABLE QVariantMap serverBanner(const QString& kind, const QString& action,
                                         const QString& title, const QString& text,
                                         const QString& actionLabel, bool dismissible) const;
};

}  // namespace nimbra::ui
