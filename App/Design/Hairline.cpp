#include "App/Design/Hairline.hpp"

#include <algorithm>
#include <cmath>

#include <QQuickWindow>
#include <QSGRectangleNode>

namespace nimbra::design {

Hairline::Hairline(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::NoButton);
}

void Hairline::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit colorChanged();
}

void Hairline::setIndent(double indent) {
    if (indent == indent_) return;
    indent_ = indent;
    update();
    emit indentChanged();
}

QRectF Hairline::placed() const {
    const double ratio = window_ ? std::max(1.0, window_->effectiveDevicePixelRatio()) : 1.0;
    const double top = mapToScene(QPointF(0, 0)).y() * ratio;
    // The small allowance keeps a top that is a whole pixel but for rounding on that pixel.
    const double row = std::floor(top + 0.001);
    const double y = mapFromScene(QPointF(0, row / ratio)).y();
    const double bottom = mapFromScene(QPointF(0, (row + 1) / ratio)).y();
    return QRectF(QPointF(indent_, y), QPointF(std::max(indent_, width()), bottom));
}

void Hairline::checkPlace() {
    if (!isVisible() || !window_) return;
    if (placed() != drawn_) update();
}

void Hairline::follow(QQuickWindow* window) {
    if (window == window_) return;
    disconnect(beforeFrame_);
    window_ = window;
    // On the GUI thread after the frame's animations and before the scene is synchronised: an
    // update() here is drawn in this very frame.
    if (window_)
        beforeFrame_ = connect(window_, &QQuickWindow::afterAnimating, this, &Hairline::checkPlace);
}

void Hairline::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) follow(value.window);
    if (change == ItemDevicePixelRatioHasChanged) update();
    QQuickItem::itemChange(change, value);
}

void Hairline::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode* Hairline::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (!window_) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<QSGRectangleNode*>(old);
    if (!node) node = window_->createRectangleNode();
    drawn_ = placed();
    node->setRect(drawn_);
    // A hair short of opaque: the software renderer lets an opaque rectangle hide what lies under
    // the whole points it rounds to, and under a line a fraction of a point tall that left the
    // pixel beside it unpainted (where the line was before a scroll, it stayed).
    QColor color = color_;
    color.setAlpha(std::min(color.alpha(), 254));
    node->setColor(color);
    return node;
}

}  // namespace nimbra::design
