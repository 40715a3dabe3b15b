#pragma once

class QQmlEngine;

namespace nimbra::design {

class FlagPipeline;

// Readies an engine for Nimbra.Design: the module's import path and the icon and flag image
// providers. `flags` may be null: flags then show their built-in fallbacks.
void prepareEngine(QQmlEngine& engine, FlagPipeline* flags);

}  // namespace nimbra::design
