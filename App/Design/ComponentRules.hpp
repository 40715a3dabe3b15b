#pragma once

#include <string_view>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "App/Data/RemoteContent.hpp"

namespace nimbra::design {

// The rules of the shared components that a test reads; QML only draws what they say.
namespace rules {

enum class BadgeKind { Active, Pending, Muted, Cancelled };
struct Badge {
    QString text;
    BadgeKind kind = BadgeKind::Muted;
    bool operator==(const Badge&) const = default;
};
// A subscription service's status word (exact, case-sensitive); any other word shows as itself.
Badge forServiceStatus(std::string_view status);
// An invoice's or purchase's status word, likewise.
Badge forInvoiceStatus(std::string_view status);
QColor badgeColor(BadgeKind kind);

// In the order of the application state's toast kinds.
enum class ToastKind { Success, Info, Warning, Error };
QColor toastColor(ToastKind kind);

enum class BannerAccent { Warning, Error, Info };
QColor bannerAccentColor(BannerAccent accent);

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

// The share of the available width a shimmer bar takes; the whole width for none or a share
// outside (0, 1].
double shimmerWidth(double available, double fraction);
// The first bar's share in a skeleton row (the row with index 1 is shorter).
double skeletonFirstBar(int row);

}  // namespace rules

// The rules above for QML, as `Rules`.
class ComponentRules final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Rules)
    QML_SINGLETON

public:
    explicit ComponentRules(QObject* parent = nullptr);

    // {text, color} of a status badge; kind: "service" or "invoice".
    Q_INVOKABLE QVariantMap serviceBadge(const QString& status) const;
    Q_INVOKABLE QVariantMap invoiceBadge(const QString& status) const;
    Q_INVOKABLE QColor badgeColor(int kind) const;
    Q_INVOKABLE QColor toastColor(int kind) const;
    Q_INVOKABLE QColor bannerAccentColor(int accent) const;
    // {inlineAction, secondRow, secondaryButton}
    Q_INVOKABLE QVariantMap homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                              bool hasSecondaryAction) const;
    // A server banner from its wire-like fields (kind "info"/"promo"/"warning", action
    // "url"/"tariffs"/"update"/"none"): the card's model.
    Q_INVOKABLE QVariantMap serverBanner(const QString& kind, const QString& action,
                                         const QString& title, const QString& text,
                                         const QString& actionLabel, bool dismissible) const;
    Q_INVOKABLE double skeletonFirstBar(int row) const;
    Q_INVOKABLE double shimmerWidth(double available, double fraction) const;
    Q_INVOKABLE QString text(const QString& key) const;
};

}  // namespace nimbra::design
