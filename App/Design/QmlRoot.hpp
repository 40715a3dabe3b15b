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

// Empties every Qt Quick window and frees the textures its images left with the scene graph.
// Called at shutdown before the windows go: Qt's software renderer frees an image's texture only
// at a frame after the image's cache entry goes, and at exit there is none.
void releaseWindowTextures();

}  // namespace nimbra::design
