#include "App/Design/IconProvider.hpp"

#include <QQmlEngine>

namespace nimbra::design {

void installIcons(QQmlEngine&) {}

}  // namespace nimbra::design
