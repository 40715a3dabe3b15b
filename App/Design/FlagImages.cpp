#include "App/Design/FlagImages.hpp"

#include <QQmlEngine>

namespace nimbra::design {

void installFlags(QQmlEngine&, FlagPipeline*) {}

}  // namespace nimbra::design
