#pragma once

class QQmlEngine;

namespace nimbra::design {

class FlagPipeline;

// Adds the "flag" image provider to the engine.
void installFlags(QQmlEngine& engine, FlagPipeline* flags);

}  // namespace nimbra::design
