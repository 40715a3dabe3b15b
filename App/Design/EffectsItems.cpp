#include "App/Design/EffectsItems.hpp"

#include <QPainter>
#include <QRadialGradient>

namespace nimbra::design {

GlowItem::GlowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void GlowItem::show(const RadialGlow& glow) {
    const bool resized = glow.radius != glow_.radius;
    const bool reached = glow.reach() != glow_.reach();
    glow_ = glow;
    if (resized) {
        setImplicitSize(2 * glow_.radius, 2 * glow_.radius);
        emit radiusChanged();
    }
    if (reached) emit reachChanged();
    update();
}

void GlowItem::paint(QPainter* painter) {
    if (glow_.radius <= 0 || glow_.stopCount == 0) return;
    const QPointF centre = boundingRect().center();
    QRadialGradient gradient(centre, glow_.radius);
    gradient.setStops(glow_.gradientStops());
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawEllipse(centre, glow_.radius, glow_.radius);
}

AuraBreathLayer::AuraBreathLayer(QQuickItem* parent) : GlowItem(parent) {
    show(auraBreath(elapsed_).glow);
}

void AuraBreathLayer::setElapsed(double elapsed) {
    if (elapsed == elapsed_) return;
    elapsed_ = elapsed;
    show(auraBreath(elapsed_).glow);
    emit elapsedChanged();
}

WaveBand::WaveBand(QQuickItem* parent) : GlowItem(parent) {
    refresh();
}

void WaveBand::setElapsed(double elapsed) {
    if (elapsed == elapsed_) return;
    elapsed_ = elapsed;
    refresh();
}

void WaveBand::setPeriod(double period) {
    if (period == period_) return;
    period_ = period;
    refresh();
}

void WaveBand::setEcho(bool echo) {
    if (echo == echo_) return;
    echo_ = echo;
    refresh();
}

void WaveBand::refresh() {
    // An envelope too faint to see leaves the default empty glow: no fill at all.
    show(waveBand(elapsed_, period_, echo_).glow);
    emit inputsChanged();
}

ButtonGlow::ButtonGlow(QQuickItem* parent) : GlowItem(parent) {
    show(buttonGlow(alpha_, spread_));
}

void ButtonGlow::setAlpha(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    show(buttonGlow(alpha_, spread_));
    emit inputsChanged();
}

void ButtonGlow::setSpread(double spread) {
    if (spread == spread_) return;
    spread_ = spread;
    show(buttonGlow(alpha_, spread_));
    emit inputsChanged();
}

namespace {

QQuickItem* enclosingItem(QObject* object) {
    for (; object; object = object->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(object)) return item;
    }
    return nullptr;
}

}  // namespace

OnScreenAttached::OnScreenAttached(QObject* attachee)
    : QObject(attachee), item_(enclosingItem(attachee)) {
    if (!item_) return;
    connect(item_, &QQuickItem::visibleChanged, this, &OnScreenAttached::refresh);
    connect(item_, &QQuickItem::windowChanged, this, &OnScreenAttached::follow);
    follow(item_->window());
}

void OnScreenAttached::follow(QQuickWindow* window) {
    disconnect(windowVisibility_);
    window_ = window;
    if (window_)
        windowVisibility_ =
            connect(window_, &QWindow::visibilityChanged, this, &OnScreenAttached::refresh);
    refresh();
}

void OnScreenAttached::refresh() {
    const bool shown = item_ && item_->isVisible() && window_ &&
                       window_->visibility() != QWindow::Hidden &&
                       window_->visibility() != QWindow::Minimized;
    if (shown == shown_) return;
    shown_ = shown;
    emit shownChanged();
}

OnScreenAttached* OnScreen::qmlAttachedProperties(QObject* object) {
    return new OnScreenAttached(object);
}

EffectValues::EffectValues(QObject* parent) : QObject(parent) {}

double EffectValues::shakeOffset(double shakes) const {
    return design::shakeOffset(shakes);
}

}  // namespace nimbra::design
