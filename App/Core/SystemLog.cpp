/*
 * Writes one UTF-8 line through qInfo(), without the quotes QDebug would add.
 */
#include "App/Core/SystemLog.hpp"

#include <QDebug>
#include <QString>

namespace nimbra::core {

void systemLog(std::string_view line) {
    qInfo().noquote() << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace nimbra::core
