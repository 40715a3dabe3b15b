#pragma once

#include <cmath>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "App/Design/Effects.hpp"

namespace nimbra::design {

// A radial glow centred on the item, drawn once per look into a texture and then only scaled
// and faded: the item's size never changes, `radius` is its scale times the radius it was drawn
// at. Redrawing a gradient the size of the window every frame was most of the home screen's CPU.
// Parts of the texture with nothing in them are not drawn at all (a wave band is a thin ring).
// Draws one frame for its inputs and keeps no clock: its owner moves the inputs.
class GlowItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double radius READ radius NOTIFY radiusChanged)
    Q_PROPERTY(double reach READ reach NOTIFY radiusChanged)

public:
    // `looks` all share one radius and one reach; `pixelsPerUnit` is the texture's resolution
    // against the item's; `tiles` the grid it is cut into; `smooth` filters when scaled.
    struct Looks {
        std::vector<RadialGlow> glows;
        double pixelsPerUnit = 1;
        int tiles = 1;
        bool smooth = false;
    };

    explicit GlowItem(Looks looks, QQuickItem* parent = nullptr);

    double radius() const { return shown_ ? scale() * looks_.glows.front().radius : 0; }
    double reach() const { return radius() * baseReach_ / looks_.glows.front().radius; }

protected:
    // Shows look `look` at `radius` and `strength` (0 hides the glow), crossed by `mix` into look
    // `look + 1`.
    void show(double radius, double strength, int look = 0, double mix = 0);
    // Replaces the looks (same radius and reach); they are drawn afresh.
    void setLooks(Looks looks);
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

signals:
    void radiusChanged();

private:
    Looks looks_;
    int generation_ = 0;
    double baseReach_ = 0;
    bool shown_ = false;
    int look_ = 0;
    double strength_ = 0;
    double mix_ = 0;
};

// (Not final: QML derives its own wrapper from each registered item.) Base and attached types
// are named in full: the QML type registrar does not look them up in the enclosing namespace.

// The slow breathing halo of a live connection.
class AuraBreathLayer : public nimbra::design::GlowItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged)

public:
    explicit AuraBreathLayer(QQuickItem* parent = nullptr);

    double elapsed() const { return elapsed_; }
    void setElapsed(double elapsed);

signals:
    void elapsedChanged();

private:
    double elapsed_ = 0;
};

// A ring of light expanding and fading once per `period`; empty for most of the period's end.
class WaveBand : public nimbra::design::GlowItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY inputsChanged)
    Q_PROPERTY(double period READ period WRITE setPeriod NOTIFY inputsChanged)
    Q_PROPERTY(bool echo READ echo WRITE setEcho NOTIFY inputsChanged)

public:
    explicit WaveBand(QQuickItem* parent = nullptr);

    double elapsed() const { return elapsed_; }
    double period() const { return period_; }
    bool echo() const { return echo_; }
    void setElapsed(double elapsed);
    void setPeriod(double period);
    void setEcho(bool echo);

signals:
    void inputsChanged();

private:
    void refresh();

    double elapsed_ = 0;
    double period_ = kAuraCycle;
    bool echo_ = false;
};

// The glow right around the connect button.
class ButtonGlow : public nimbra::design::GlowItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha NOTIFY inputsChanged)
    Q_PROPERTY(double spread READ spread WRITE setSpread NOTIFY inputsChanged)

public:
    explicit ButtonGlow(QQuickItem* parent = nullptr);

    double alpha() const { return alpha_; }
    double spread() const { return spread_; }
    void setAlpha(double alpha);
    void setSpread(double spread);

signals:
    void inputsChanged();

private:
    void refresh();

    double alpha_ = 0;
    double spread_ = 0;
};

// Whether an item can be seen at all: visible (with its parents) in a window that is shown and not
// minimised. Every animation of the design system runs only while this holds, so a hidden window
// costs no CPU. Attached to an item, or to an object declared inside one (an animation): then it
// follows the nearest enclosing item.
class OnScreenAttached final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit OnScreenAttached(QObject* attachee);

    bool shown() const { return shown_; }

signals:
    void shownChanged();

private:
    void follow(QQuickWindow* window);
    void refresh();

    QPointer<QQuickItem> item_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowVisibility_;
    bool shown_ = false;
};

// `running: item.OnScreen.shown`
class OnScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("OnScreen is an attached property")
    QML_ATTACHED(nimbra::design::OnScreenAttached)

public:
    static OnScreenAttached* qmlAttachedProperties(QObject* object);
};

// The effects' numbers for the QML components, as `Effects`.
class EffectValues final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Effects)
    QML_SINGLETON
    Q_PROPERTY(double pressedScale MEMBER pressedScale_ CONSTANT)
    Q_PROPERTY(int pressMs MEMBER pressMs_ CONSTANT)
    Q_PROPERTY(int spinPeriodMs MEMBER spinPeriodMs_ CONSTANT)
    Q_PROPERTY(double spinArcTrim MEMBER spinArcTrim_ CONSTANT)
    Q_PROPERTY(double spinLineWidth MEMBER spinLineWidth_ CONSTANT)
    Q_PROPERTY(double dotSize MEMBER dotSize_ CONSTANT)
    Q_PROPERTY(double dotSpacing MEMBER dotSpacing_ CONSTANT)
    Q_PROPERTY(double dotDimOpacity MEMBER dotDimOpacity_ CONSTANT)
    Q_PROPERTY(int dotPulseMs MEMBER dotPulseMs_ CONSTANT)
    Q_PROPERTY(int dotStaggerMs MEMBER dotStaggerMs_ CONSTANT)

public:
    explicit EffectValues(QObject* parent = nullptr);

    Q_INVOKABLE double shakeOffset(double shakes) const;

private:
    double pressedScale_ = kPressedScale;
    int pressMs_ = kPressMs;
    int spinPeriodMs_ = int(std::lround(kSpinPeriod * 1000));
    double spinArcTrim_ = kSpinArcTrim;
    double spinLineWidth_ = kSpinLineWidth;
    double dotSize_ = kDotSize;
    double dotSpacing_ = kDotSpacing;
    double dotDimOpacity_ = kDotDimOpacity;
    int dotPulseMs_ = kDotPulseMs;
    int dotStaggerMs_ = kDotStaggerMs;
};

}  // namespace nimbra::design
