#pragma once

#include <array>

#include <QByteArray>
#include <QtGlobal>

namespace nimbra::shell {

// Qt Quick packs the small pictures of a window (icons, flags) into one shared texture sized after
// the window: 1024×1024, 4 MiB, for the main window, where all of them fill a corner. A GPU
// renderer on a software driver (llvmpipe) keeps that texture in the process's memory; the
// software renderer has none. 512×512 holds them, and a picture that does not fit gets a texture
// of its own. A size set in the environment is kept. Called before the first window.
inline constexpr int kTextureAtlasSide = 512;

inline void limitTextureAtlas() {
    for (const char* name : std::array{"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, QByteArray::number(kTextureAtlasSide));
}

}  // namespace nimbra::shell
