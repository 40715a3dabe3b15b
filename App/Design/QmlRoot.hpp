#pragma once

#include <memory>

#include <QString>

class QObject;
class QQmlEngine;

namespace nimbra::design {

// An instance of `type` from the QML module `uri`, made by an import rather than a file path;
// null with the errors on stderr when it cannot be made.
std::unique_ptr<QObject> createFromModule(QQmlEngine& engine, const QString& uri,
                                          const QString& type);

}  // namespace nimbra::design
