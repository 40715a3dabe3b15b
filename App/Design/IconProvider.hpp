#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

class QQmlEngine;

namespace nimbra::design {

// One of our own icons drawn at `pixelSize`: tinted through its shape when `tint` is given (a
// template icon), as drawn otherwise (flags, logo). A name may carry the "sf:" prefix. Unknown
// names give a transparent image of that size.
QImage renderIcon(const QString& name, QSize pixelSize, std::optional<QColor> tint);
bool hasIcon(const QString& name);

// The largest side an image provider draws: a source may ask for any size, and past this a
// picture only costs memory.
inline constexpr int kMaxImageSide = 1024;
// `size` scaled down, aspect kept, to fit kMaxImageSide on both sides; unchanged when it does.
QSize boundedImageSize(QSize size);

// Adds the "icon" image provider to the engine: image://icon/<name>[?color=<#rrggbb>].
void installIcons(QQmlEngine& engine);

}  // namespace nimbra::design
