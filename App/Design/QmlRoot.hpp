#pragma once

#include <memory>

#include <QString>
#include <QVariantMap>

class QObject;
class QQmlEngine;

namespace nimbra::design {

// An instance of `type` from the QML module `uri`, made by an import rather than a file path;
// null with the errors on stderr when it cannot be made.
std::unique_ptr<QObject> createFromModule(QQmlEngine& engine, const QString& uri,
                                          const QString& type);
// The same with the type's required (or other) properties set as it is made.
std::unique_ptr<QObject> createFromModule(QQmlEngine& engine, const QString& uri,
                                          const QString& type, const QVariantMap& properties);

// Frees the textures the images of every Qt Quick window left with the software renderer, which
// frees one only at a frame after the image's cache entry goes: at exit there is none. Called at
// shutdown before the windows go; the images are left empty.
void releaseWindowTextures();

}  // namespace nimbra::design
