#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>

namespace nimbra::design {

// A line one device pixel tall at the item's top, starting on a whole device pixel of the window,
// from `indent` to the right edge. At 1.25, 1.5 or 1.75 device pixels per point a line placed
// where the rows fall would cover one or two pixels by turns. Snapped down, never up: what is
// drawn below the item cannot reach into it. Where it lands depends on every ancestor (a scrolled
// Flickable, a moving list, an animation), so before each frame the item checks its place in the
// window and redraws when the pixel it starts on moved.
class Hairline : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double indent READ indent WRITE setIndent NOTIFY indentChanged)

public:
    explicit Hairline(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double indent() const { return indent_; }
    void setIndent(double indent);

signals:
    void colorChanged();
    void indentChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // The line's top and bottom in the item, on whole device pixels of the window.
    QRectF placed() const;
    void follow(QQuickWindow* window);
    void checkPlace();

    QColor color_;
    double indent_ = 0;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection beforeFrame_;
    // The rectangle last drawn, in the item.
    QRectF drawn_;
};

}  // namespace nimbra::design
