/*
 * Decides how banners look and which buttons they carry, without storing anything. The functions
 * in `rules` work on typed input and make the decisions; the BannerRules methods turn QML
 * arguments into those types and the results into maps. A server banner passes through
 * serverBannerLook() and then serverBannerModel(), whose keys are the names QML reads, so renaming
 * one means changing both sides.
 */
#include "App/UI/qml/BannerRules.hpp"

#include "App/Design/Theme.hpp"

namespace nimbra::ui {

namespace rules {

using design::Palette;

// The secondary button needs both its title and its action: (true, true, false) gives the second
// row without that button, and no inline action.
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
    // A kind without a case here would keep an invalid colour and an empty icon.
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
    // An empty label that is present still counts; serverBanner() leaves an empty one unset, so it
    // hides the button.
    look.showAction = banner.action.type != Type::none && banner.actionLabel.has_value();
    // Independent of showAction: a promo without an action is prominent, yet shows no button.
    look.prominent = banner.kind == Kind::promo || banner.action.type == Type::tariffs;
    look.announce = banner.kind == Kind::warning;
    return look;
}

// Absent text and an absent label both become empty strings, so QML should go by showAction, not
// by the label.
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

}  // namespace rules

BannerRules::BannerRules(QObject* parent) : QObject(parent) {}

QVariantMap BannerRules::homeBannerButtons(bool hasActionTitle, bool hasSecondaryTitle,
                                           bool hasSecondaryAction) const {
    const auto buttons =
        rules::homeBannerButtons(hasActionTitle, hasSecondaryTitle, hasSecondaryAction);
    return {{QStringLiteral("inlineAction"), buttons.inlineAction},
            {QStringLiteral("secondRow"), buttons.secondRow},
            {QStringLiteral("secondaryButton"), buttons.secondaryButton}};
}

QVariantMap BannerRules::serverBanner(const QString& kind, const QString& action,
                                      const QString& title, const QString& text,
                                      const QString& actionLabel, bool dismissible) const {
    using Banner = data::RemoteContent::Banner;
    Banner banner;
    // Matching is exact and case-sensitive. An unknown kind falls back to info and an unknown
    // action to none, so "URL" would give a card without an action button.
    banner.kind = kind == u"promo"     ? Banner::Kind::promo
                  : kind == u"warning" ? Banner::Kind::warning
                                       : Banner::Kind::info;
    banner.action.type = action == u"url"       ? Banner::Action::Type::url
                         : action == u"tariffs" ? Banner::Action::Type::tariffs
                         : action == u"update"  ? Banner::Action::Type::update
                                                : Banner::Action::Type::none;
    banner.title = title.toStdString();
    // QML passes an empty string for a missing text, which becomes an absent value here.
    if (!text.isEmpty()) banner.text = text.toStdString();
    if (!actionLabel.isEmpty()) banner.actionLabel = actionLabel.toStdString();
    banner.dismissible = dismissible;
    return rules::serverBannerModel(banner);
}

}  // namespace nimbra::ui
