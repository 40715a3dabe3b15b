/*
 * Paints glows into textures that the scene graph afterwards only scales and fades, and tells QML
 * objects whether they can be seen. The glow items' setters compute a frame from their inputs and
 * hand it to show(), which stores scale, look, strength and mix and asks for a repaint;
 * updatePaintNode() then turns these into layer opacities. Layers and textures belong to the
 * item's node, are made on the first paint that needs them and are dropped when the looks are
 * replaced. The scene graph calls updatePaintNode() while the GUI thread is blocked, so it reads
 * the item's fields without a lock.
 */
#include "App/Design/EffectsItems.hpp"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTexture>
#include <QSGTransformNode>

namespace nimbra::design {

namespace {

// A glow's texture cut into tiles, the empty ones left out, under one opacity.
QSGOpacityNode* glowLayer(QQuickWindow& window, const RadialGlow& glow, double reach,
                          const GlowItem::Looks& looks, QSGTexture*& texture) {
    // The texture spans the reach on both sides of the centre: a reach of 101 at 0.5 pixels per
    // unit gives 101 pixels. At least one pixel keeps the image valid.
    const int side = std::max(1, int(std::ceil(2 * reach * looks.pixelsPerUnit)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has a block of its own, so it has let go of the image before the texture is
        // made from it.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(side / 2.0, side / 2.0);
        const double r = glow.radius * looks.pixelsPerUnit;
        QRadialGradient gradient(centre, r);
        gradient.setStops(glow.gradientStops());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, r, r);
    }
    // The caller owns the texture: the tiles only point to it, so it has to outlive them.
    texture = window.createTextureFromImage(image);
    texture->setFiltering(looks.smooth ? QSGTexture::Linear : QSGTexture::Nearest);

    auto* layer = new QSGOpacityNode;
    // The layer is deleted by GlowNode::reset(), not by its parent. Its tiles keep the default
    // flag and go with the layer.
    layer->setFlag(QSGNode::OwnedByParent, false);
    const int tiles = std::max(1, looks.tiles);
    const double unit = 1 / looks.pixelsPerUnit;
    for (int row = 0; row < tiles; ++row) {
        for (int column = 0; column < tiles; ++column) {
            // Each edge is computed by the same integer division as its neighbour's, so the tiles
            // meet without gap or overlap. A side of 100 in 12 tiles gives columns 0-7, 8-15,
            // 16-24 and so on. With fewer pixels than tiles some rectangles are empty, and those
            // are skipped below like transparent ones.
            const QRect source(
                QPoint(column * side / tiles, row * side / tiles),
                QPoint((column + 1) * side / tiles - 1, (row + 1) * side / tiles - 1));
            bool empty = true;
            for (int y = source.top(); empty && y <= source.bottom(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = source.left(); x <= source.right(); ++x) {
                    if (qAlpha(line[x]) != 0) {
                        empty = false;
                        break;
                    }
                }
            }
            if (empty) continue;
            QSGImageNode* tile = window.createImageNode();
            tile->setTexture(texture);
            tile->setSourceRect(source);
            // Back from texture pixels to the item's units: at 0.5 pixels per unit each pixel
            // covers two units.
            tile->setRect(QRectF(source.left() * unit, source.top() * unit, (source.width()) * unit,
                                 source.height() * unit));
            tile->setFiltering(texture->filtering());
            layer->appendChildNode(tile);
        }
    }
    return layer;
}

// The item's node: the looks' layers, each made the first time it shows and kept (with its
// texture) until the item goes. A transform node (of no transform), not a plain one: the software
// renderer places what is added later under a node by that node's recorded state, which it keeps
// for transform nodes only.
class GlowNode final : public QSGTransformNode {
public:
    GlowNode() = default;
    ~GlowNode() override { reset(0, 0); }
    GlowNode(const GlowNode&) = delete;
    GlowNode& operator=(const GlowNode&) = delete;

    // Layers go before textures because their tiles point to them. The slots are left null, which
    // makes updatePaintNode() draw a look again when it next shows.
    void reset(size_t looks, int generation) {
        removeAllChildNodes();
        for (QSGOpacityNode* layer : layers) delete layer;
        for (QSGTexture* texture : textures) delete texture;
        layers.assign(looks, nullptr);
        textures.assign(looks, nullptr);
        drawnFor = generation;
    }

    // An item's generation starts at 0 and counts up, so -1 makes a new node go through reset()
    // and get its slots on the first paint.
    int drawnFor = -1;
    std::vector<QSGOpacityNode*> layers;
    std::vector<QSGTexture*> textures;
};

}  // namespace

GlowItem::GlowItem(Looks looks, QQuickItem* parent) : QQuickItem(parent), looks_(std::move(looks)) {
    // Without this flag the scene graph would not call updatePaintNode().
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::NoButton);
    // Needs at least one look. Every look's texture is later sized by this one reach.
    baseReach_ = looks_.glows.front().reach();
    // The size never changes: the glow grows and shrinks by its scale about its centre.
    setImplicitSize(2 * baseReach_, 2 * baseReach_);
    setSize(QSizeF(2 * baseReach_, 2 * baseReach_));
    setTransformOrigin(Center);
}

// Only marks the node's layers as outdated: it asks for no repaint, so a call of show() has to
// follow. The base reach is not computed again.
void GlowItem::setLooks(Looks looks) {
    looks_ = std::move(looks);
    ++generation_;
}

void GlowItem::show(double radius, double strength, int look, double mix) {
    const bool shown = radius > 0 && strength > 0;
    // Read before shown_ and the scale change, as radius() depends on both.
    const double before = this->radius();
    shown_ = shown;
    // A hidden glow keeps its last scale, yet radius() reports 0 for it through shown_.
    if (shown) setScale(radius / looks_.glows.front().radius);
    look_ = std::clamp(look, 0, int(looks_.glows.size()) - 1);
    strength_ = shown ? strength : 0;
    // The last look has no next one to cross into, so all the strength stays on it.
    mix_ = look_ + 1 < int(looks_.glows.size()) ? std::clamp(mix, 0.0, 1.0) : 0;
    if (this->radius() != before) emit radiusChanged();
    update();
}

QSGNode* GlowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<GlowNode*>(old);
    if (!node) node = new GlowNode;
    if (node->drawnFor != generation_) node->reset(looks_.glows.size(), generation_);
    // Textures and image nodes are made by the window, so without one nothing can be drawn yet.
    if (!window()) return node;
    // A layer, once made, stays in the tree: only its opacity changes (0 hides it).
    for (size_t look = 0; look < node->layers.size(); ++look) {
        double opacity = 0;
        // The two looks share the strength: 0.8 with a mix of 0.25 gives 0.6 to this look and 0.2
        // to the next.
        if (shown_ && int(look) == look_) opacity = strength_ * (1 - mix_);
        if (shown_ && int(look) == look_ + 1) opacity = strength_ * mix_;
        // Rounding the faintest values to 0 also saves making a texture for a look that would not
        // be noticed.
        opacity = opacity <= 0.002 ? 0 : std::min(1.0, opacity);
        QSGOpacityNode*& layer = node->layers[look];
        if (!layer && opacity == 0) continue;
        if (!layer) {
            layer =
                glowLayer(*window(), looks_.glows[look], baseReach_, looks_, node->textures[look]);
            node->appendChildNode(layer);
        }
        layer->setOpacity(opacity);
    }
    return node;
}

namespace {

GlowItem::Looks auraLooks() {
    // At half the resolution: nothing in it is sharper than a few pixels.
    return {{auraLook()}, 0.5, 1, false};
}

// One look for each entry of kWaveLookTurns, in the same order, because refresh() uses the
// position in that table as the look's index.
GlowItem::Looks waveLooks(bool echo) {
    GlowItem::Looks looks{{}, 1, 12, true};
    for (double turn : kWaveLookTurns)
        looks.glows.push_back(waveGlow(kWaveLookRadius, 1, turn, echo));
    return looks;
}

}  // namespace

AuraBreathLayer::AuraBreathLayer(QQuickItem* parent) : GlowItem(auraLooks(), parent) {
    const AuraBreath aura = auraBreath(elapsed_);
    show(aura.glow.radius, aura.strength);
}

void AuraBreathLayer::setElapsed(double elapsed) {
    if (elapsed == elapsed_) return;
    elapsed_ = elapsed;
    const AuraBreath aura = auraBreath(elapsed_);
    show(aura.glow.radius, aura.strength);
    emit elapsedChanged();
}

WaveBand::WaveBand(QQuickItem* parent) : GlowItem(waveLooks(false), parent) {
    refresh();
}

// Emits nothing itself: refresh() sends inputsChanged for all three inputs.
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
    // Set once, when the item is made: the looks are drawn for it afresh.
    setLooks(waveLooks(echo_));
    refresh();
}

void WaveBand::refresh() {
    // An envelope too faint to see shows nothing.
    const WaveBandFrame band = waveBand(elapsed_, period_, echo_);
    // Takes the table as evenly spaced from 0. Were the step 0.1, a hue turn of 0.25 would give
    // look 2 and a mix of 0.5. The upper bound keeps turns beyond the table on its last look.
    const double step = kWaveLookTurns[1] - kWaveLookTurns[0];
    const int look = std::min(int(band.hueTurn / step), int(kWaveLookTurns.size()) - 1);
    show(band.drawn() ? band.glow.radius : 0, band.envelope, look,
         (band.hueTurn - kWaveLookTurns[size_t(look)]) / step);
    emit inputsChanged();
}

ButtonGlow::ButtonGlow(QQuickItem* parent) : GlowItem({{buttonLook()}, 1, 1, false}, parent) {
    refresh();
}

void ButtonGlow::setAlpha(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    refresh();
    emit inputsChanged();
}

void ButtonGlow::setSpread(double spread) {
    if (spread == spread_) return;
    spread_ = spread;
    refresh();
    emit inputsChanged();
}

// Alpha is both an input of the radius and the strength, so the glow stays hidden until alpha is
// above 0.
void ButtonGlow::refresh() {
    show(buttonGlow(alpha_, spread_).radius, alpha_);
}

namespace {

// Starts with the object itself, so an item is its own enclosing item.
QQuickItem* enclosingItem(QObject* object) {
    for (; object; object = object->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(object)) return item;
    }
    return nullptr;
}

}  // namespace

OnScreenAttached::OnScreenAttached(QObject* attachee)
    : QObject(attachee), item_(enclosingItem(attachee)) {
    // With no item around it nothing is connected and `shown` stays false.
    if (!item_) return;
    connect(item_, &QQuickItem::visibleChanged, this, &OnScreenAttached::refresh);
    connect(item_, &QQuickItem::windowChanged, this, &OnScreenAttached::follow);
    follow(item_->window());
}

void OnScreenAttached::follow(QQuickWindow* window) {
    // The previous window's signal is dropped first, or its changes would go on calling refresh()
    // after the item has moved. On the first call there is no connection yet and this does
    // nothing.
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
    // Several signals lead here, and bindings hear only of a real change.
    if (shown == shown_) return;
    shown_ = shown;
    emit shownChanged();
}

OnScreenAttached* OnScreen::qmlAttachedProperties(QObject* object) {
    // The object becomes the parent, so the attached state is deleted with it.
    return new OnScreenAttached(object);
}

EffectValues::EffectValues(QObject* parent) : QObject(parent) {}

double EffectValues::shakeOffset(double shakes) const {
    // The namespace is spelled out because the bare name would find this method and call it
    // without end.
    return design::shakeOffset(shakes);
}

}  // namespace nimbra::design
