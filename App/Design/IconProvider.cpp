#include "App/Design/IconProvider.hpp"

#include <QQmlEngine>

namespace nimbra::design {

QImage renderIcon(const QString&, QSize pixelSize, std::optional<QColor>) {
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

bool hasIcon(const QString&) {
    return false;
}

void installIcons(QQmlEngine&) {}

}  // namespace nimbra::design
