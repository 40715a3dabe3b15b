#include "App/Design/ButtonStyle.hpp"

#include "App/Design/Theme.hpp"

namespace nimbra::design {

namespace rules {

namespace {

// How much a hovered fill lightens, and the pressed fills' darkening.
constexpr double kHoverLift = 0.04;
constexpr double kPressDarken = -0.06;
constexpr double kDisabledOpacity = 0.55;
constexpr double kTextPressedOpacity = 0.55;
constexpr double kTextHoveredOpacity = 0.8;
// A badge's tone in its fill and outline: at rest only an outline.
constexpr double kBadgeOutline = 0.4;
constexpr double kBadgeOutlineLit = 0.75;
constexpr double kBadgeFillHovered = 0.08;
constexpr double kBadgeFillPressed = 0.16;

const QColor kNone = QColor(Qt::transparent);

}  // namespace

ButtonState buttonState(bool enabled, bool pressed, bool hovered) {
    if (!enabled) return ButtonState::Disabled;
    if (pressed) return ButtonState::Pressed;
    return hovered ? ButtonState::Hovered : ButtonState::Normal;
}

ButtonLook buttonLook(ButtonKind kind, ButtonState state, const QColor& rest) {
    const bool pressed = state == ButtonState::Pressed;
    const bool hovered = state == ButtonState::Hovered;
    // A filled kind: its rest fill, lifted while hovered, its pressed fill while pressed.
    const auto filled = [&](const QColor& normal, const QColor& down) {
        return pressed ? down : hovered ? brightened(normal, kHoverLift) : normal;
    };
    const QColor darkLabel = pressed ? brightened(Palette::bg, kPressDarken) : Palette::bg;
    ButtonLook look{kNone, QColor(), kNone, QColor(), 1};
    switch (kind) {
        case ButtonKind::Accent:
            look.fill =
                filled(Palette::gradientStart, brightened(Palette::gradientStart, kPressDarken));
            look.fillEnd =
                filled(Palette::gradientEnd, brightened(Palette::gradientEnd, kPressDarken));
            look.label = darkLabel;
            break;
        case ButtonKind::Tint:
            look.fill = filled(Palette::tint, brightened(Palette::tint, kPressDarken));
            look.label = darkLabel;
            break;
        case ButtonKind::Neutral:
            look.fill = filled(rest.isValid() ? rest : Palette::card, Palette::cardPressed);
            break;
        case ButtonKind::Capsule:
            look.fill = filled(Palette::neutralAlt, Palette::cardPressed);
            look.label = Palette::text;
            break;
        case ButtonKind::Bordered:
            look.fill = filled(Palette::neutralAlt, Palette::cardPressed);
            look.border = Palette::border;
            look.label = Palette::text;
            break;
        case ButtonKind::Round:
            look.fill = filled(Palette::card, Palette::cardPressed);
            look.border = Palette::border;
            break;
        case ButtonKind::Outline:
            look.fill = pressed   ? Palette::cardPressed
                        : hovered ? withOpacity(Palette::cardPressed, 0.5)
                                  : kNone;
            look.border = Palette::border;
            look.label = Palette::text;
            break;
        case ButtonKind::Toolbar:
            look.fill = pressed ? Palette::cardPressed : hovered ? Palette::card : kNone;
            break;
        case ButtonKind::Ghost:
            look.fill = pressed   ? withOpacity(Palette::cardPressed, 0.6)
                        : hovered ? withOpacity(Palette::cardPressed, 0.3)
                                  : kNone;
            break;
        case ButtonKind::Row: {
            // A row on the window or a sheet: a faint pressed card shows on either; a selected
            // row's own fill lifts as the filled kinds do.
            const QColor own = rest.isValid() ? rest : kNone;
            const QColor hover = own.alpha() > 0 ? brightened(own, kHoverLift)
                                                 : withOpacity(Palette::cardPressed, 0.5);
            look.fill = pressed ? Palette::cardPressed : hovered ? hover : own;
            break;
        }
        case ButtonKind::Badge: {
            const QColor tone = rest.isValid() ? rest : Palette::text;
            look.fill = pressed   ? withOpacity(tone, kBadgeFillPressed)
                        : hovered ? withOpacity(tone, kBadgeFillHovered)
                                  : kNone;
            look.border = withOpacity(tone, pressed || hovered ? kBadgeOutlineLit : kBadgeOutline);
            look.label = tone;
            break;
        }
        case ButtonKind::Text:
            look.opacity = pressed ? kTextPressedOpacity : hovered ? kTextHoveredOpacity : 1;
            break;
    }
    if (state == ButtonState::Disabled) look.opacity = kDisabledOpacity;
    return look;
}

}  // namespace rules

ButtonStyle::ButtonStyle(QObject* parent) : QObject(parent) {}

QVariantMap ButtonStyle::look(ButtonStyle::Kind kind, bool enabled, bool pressed, bool hovered,
                              const QColor& rest) const {
    const auto look = rules::buttonLook(static_cast<rules::ButtonKind>(kind),
                                        rules::buttonState(enabled, pressed, hovered), rest);
    return {{QStringLiteral("fill"), look.fill},
            {QStringLiteral("fillEnd"), look.fillEnd.isValid() ? look.fillEnd : look.fill},
            {QStringLiteral("gradient"), look.fillEnd.isValid()},
            {QStringLiteral("border"), look.border},
            {QStringLiteral("hasLabel"), look.label.isValid()},
            {QStringLiteral("label"), look.label.isValid() ? look.label : QColor(Palette::text)},
            {QStringLiteral("opacity"), look.opacity}};
}

}  // namespace nimbra::design
