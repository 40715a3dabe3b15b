#include "App/Design/ComponentRules.hpp"

#include <algorithm>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Design/Theme.hpp"

namespace nimbra::design {

namespace rules {

namespace {

QString text(std::string_view key) {
    return QString::fromStdString(data::localization()->string(key));
}

struct StatusRow {
    std::string_view status;
    std::string_view key;
    BadgeKind kind;
};

template <std::size_t N>
Badge lookup(const StatusRow (&table)[N], std::string_view status) {
    for (const auto& row : table) {
        if (row.status == status) return {text(row.key), row.kind};
    }
    return {QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size())),
            BadgeKind::Muted};
}

}  // namespace

Badge forServiceStatus(std::string_view status) {
    static constexpr StatusRow table[] = {
        {"active", "svc_status_active", BadgeKind::Active},
        {"pending", "svc_status_pending", BadgeKind::Pending},
        {"cancelled", "svc_status_cancelled", BadgeKind::Cancelled},
        {"suspended", "svc_status_suspended", BadgeKind::Pending},
    };
    return lookup(table, status);
}

Badge forInvoiceStatus(std::string_view status) {
    static constexpr StatusRow table[] = {
        {"paid", "inv_status_paid", BadgeKind::Active},
        {"pending", "inv_status_pending", BadgeKind::Pending},
        {"cancelled", "inv_status_cancelled", BadgeKind::Muted},
        {"refunded", "inv_status_refunded", BadgeKind::Muted},
    };
    return lookup(table, status);
}

QColor badgeColor(BadgeKind kind) {
    switch (kind) {
        case BadgeKind::Active:
            return Palette::tint;
        case BadgeKind::Pending:
            return Palette::warning;
        case BadgeKind::Cancelled:
            return Palette::error;
        case BadgeKind::Muted:
            break;
    }
    return Palette::secondary;
}

QColor toastColor(ToastKind kind) {
    switch (kind) {
        case ToastKind::Success:
            return Palette::tint;
        case ToastKind::Info:
            return Palette::gradientEnd;
        case ToastKind::Warning:
            return Palette::warning;
        case ToastKind::Error:
            break;
    }
    return Palette::error;
}

QColor bannerAccentColor(BannerAccent accent) {
    switch (accent) {
        case BannerAccent::Warning:
            return Palette::warning;
        case BannerAccent::Error:
            return Palette::error;
        case BannerAccent::Info:
            break;
    }
    return Palette::tint;
}

HomeBannerButtons homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                    bool hasSecondaryAction) {
    HomeBannerButtons buttons;
    buttons.inlineAction = !hasSecondaryTitle && hasActionTitle;
    buttons.secondRow = hasSecondaryTitle;
    buttons.secondaryButton = hasSecondaryTitle && hasSecondaryAction;
    return buttons;
}

ServerBannerLook serverBannerLook(const data::RemoteContent::Banner& banner) {
    using Kind = data::RemoteContent::Banner::Kind;
    using Type = data::RemoteContent::Banner::Action::Type;
    ServerBannerLook look;
    switch (banner.kind) {
        case Kind::info:
            look.color = Palette::gradientEnd;
            look.icon = QStringLiteral("info.circle");
            break;
        case Kind::promo:
            look.color = Palette::tint;
            look.icon = QStringLiteral("gift");
            break;
        case Kind::warning:
            look.color = Palette::warning;
            look.icon = QStringLiteral("exclamationmark.triangle");
            break;
    }
    look.showAction = banner.action.type != Type::none && banner.actionLabel.has_value();
    look.prominent = banner.kind == Kind::promo || banner.action.type == Type::tariffs;
    look.announce = banner.kind == Kind::warning;
    return look;
}

QVariantMap serverBannerModel(const data::RemoteContent::Banner& banner) {
    const ServerBannerLook look = serverBannerLook(banner);
    return {
        {QStringLiteral("id"), QString::fromStdString(banner.id)},
        {QStringLiteral("title"), QString::fromStdString(banner.title)},
        {QStringLiteral("text"), banner.text ? QString::fromStdString(*banner.text) : QString()},
        {QStringLiteral("actionLabel"),
         banner.actionLabel ? QString::fromStdString(*banner.actionLabel) : QString()},
        {QStringLiteral("dismissible"), banner.dismissible},
        {QStringLiteral("color"), look.color},
        {QStringLiteral("icon"), look.icon},
        {QStringLiteral("showAction"), look.showAction},
        {QStringLiteral("prominent"), look.prominent},
        {QStringLiteral("announce"), look.announce},
    };
}

double shimmerWidth(double available, double fraction) {
    if (!(fraction > 0.0 && fraction <= 1.0)) return std::max(available, 0.0);
    return std::max(available, 0.0) * fraction;
}

double skeletonFirstBar(int row) {
    return row == 1 ? 0.58 : 0.72;
}

}  // namespace rules

namespace {

QVariantMap badgeMap(const rules::Badge& badge) {
    return {{QStringLiteral("text"), badge.text},
            {QStringLiteral("color"), rules::badgeColor(badge.kind)}};
}

}  // namespace

ComponentRules::ComponentRules(QObject* parent) : QObject(parent) {}

QVariantMap ComponentRules::serviceBadge(const QString& status) const {
    return badgeMap(rules::forServiceStatus(status.toStdString()));
}

QVariantMap ComponentRules::invoiceBadge(const QString& status) const {
    return badgeMap(rules::forInvoiceStatus(status.toStdString()));
}

QColor ComponentRules::badgeColor(int kind) const {
    return rules::badgeColor(static_cast<rules::BadgeKind>(std::clamp(kind, 0, 3)));
}

QColor ComponentRules::toastColor(int kind) const {
    return rules::toastColor(static_cast<rules::ToastKind>(std::clamp(kind, 0, 3)));
}

QColor ComponentRules::bannerAccentColor(int accent) const {
    return rules::bannerAccentColor(static_cast<rules::BannerAccent>(std::clamp(accent, 0, 2)));
}

QVariantMap ComponentRules::homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                              bool hasSecondaryAction) const {
    const auto buttons =
        rules::homeBannerButtons(hasActionTitle, hasSecondaryTitle, hasSecondaryAction);
    return {{QStringLiteral("inlineAction"), buttons.inlineAction},
            {QStringLiteral("secondRow"), buttons.secondRow},
            {QStringLiteral("secondaryButton"), buttons.secondaryButton}};
}

QVariantMap ComponentRules::serverBanner(const QString& kind, const QString& action,
                                         const QString& title, const QString& text,
                                         const QString& actionLabel, bool dismissible) const {
    using Banner = data::RemoteContent::Banner;
    Banner banner;
    banner.kind = kind == u"promo"     ? Banner::Kind::promo
                  : kind == u"warning" ? Banner::Kind::warning
                                       : Banner::Kind::info;
    banner.action.type = action == u"url"       ? Banner::Action::Type::url
                         : action == u"tariffs" ? Banner::Action::Type::tariffs
                         : action == u"update"  ? Banner::Action::Type::update
                                                : Banner::Action::Type::none;
    banner.title = title.toStdString();
    if (!text.isEmpty()) banner.text = text.toStdString();
    if (!actionLabel.isEmpty()) banner.actionLabel = actionLabel.toStdString();
    banner.dismissible = dismissible;
    return rules::serverBannerModel(banner);
}

double ComponentRules::skeletonFirstBar(int row) const {
    return rules::skeletonFirstBar(row);
}

double ComponentRules::shimmerWidth(double available, double fraction) const {
    return rules::shimmerWidth(available, fraction);
}

QString ComponentRules::text(const QString& key) const {
    return rules::text(key.toStdString());
}

}  // namespace nimbra::design
