#pragma once

class QQmlEngine;

namespace nimbra::design {

// Adds the "icon" image provider to the engine.
void installIcons(QQmlEngine& engine);

}  // namespace nimbra::design
