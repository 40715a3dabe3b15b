#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantMap>

namespace nimbra::design {

namespace rules {

// Every kind of button the screens use.
enum class ButtonKind {
    Accent,    // the brand gradient, dark label
    Tint,      // the accent colour, dark label
    Neutral,   // the card fill (or one of its own), light label
    Capsule,   // the alternate neutral fill
    Outline,   // no fill, an outline
    Bordered,  // the alternate neutral fill with an outline
    Round,     // the card fill with an outline: capsules and round icon buttons
    Text,      // no fill, the label in its own colour
    Toolbar,   // no fill until hovered
    Ghost,     // no fill, a faint one while pressed
    Row,       // a list row: its own resting fill (none or the selection's), the pressed card
    Badge,     // a capsule in its own tone: an outline, a faint fill of the tone while hovered
};
enum class ButtonState { Normal, Hovered, Pressed, Disabled };

// Disabled outranks pressed, pressed outranks hovered.
ButtonState buttonState(bool enabled, bool pressed, bool hovered);

struct ButtonLook {
    QColor fill;     // transparent: none
    QColor fillEnd;  // valid: a horizontal gradient from fill to it
    QColor border;   // transparent: none
    QColor label;    // invalid: the button's own label colour
    double opacity = 1;
    bool operator==(const ButtonLook&) const = default;
};
// `rest`: a Neutral button's or a Row's own resting fill (invalid: the card's, a Row's none), a
// Badge's tone (invalid: the text colour). Hovering lightens a fill a
// little, or shows a faint one where there is none; pressing darkens or swaps it as each kind
// always has; a disabled button fades.
ButtonLook buttonLook(ButtonKind kind, ButtonState state, const QColor& rest = {});

}  // namespace rules

// The rules above for QML, as `ButtonStyle`: `ButtonStyle.Accent` … name the kinds.
class ButtonStyle final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Kind {
        Accent = int(rules::ButtonKind::Accent),
        Tint = int(rules::ButtonKind::Tint),
        Neutral = int(rules::ButtonKind::Neutral),
        Capsule = int(rules::ButtonKind::Capsule),
        Outline = int(rules::ButtonKind::Outline),
        Bordered = int(rules::ButtonKind::Bordered),
        Round = int(rules::ButtonKind::Round),
        Text = int(rules::ButtonKind::Text),
        Toolbar = int(rules::ButtonKind::Toolbar),
        Ghost = int(rules::ButtonKind::Ghost),
        Row = int(rules::ButtonKind::Row),
        Badge = int(rules::ButtonKind::Badge),
    };
    Q_ENUM(Kind)

    explicit ButtonStyle(QObject* parent = nullptr);

    // {fill, fillEnd, gradient, border, label, opacity} of a kind in the state its flags make.
    Q_INVOKABLE QVariantMap look(ButtonStyle::Kind kind, bool enabled, bool pressed, bool hovered,
                                 const QColor& rest = QColor()) const;
};

}  // namespace nimbra::design
