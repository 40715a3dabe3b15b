#pragma once

#include <QString>

#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::test {

// Pages a test opens keep the web engine's profile in a folder of the test program's own, never
// in the user's data folder. The engine reads it once, with the first page.
inline void useTestWebProfile() {
    static const TempDir folder;
    web::WebServices services;
    services.storagePath = QString::fromStdString(folder.path.string());
    web::WebEnvironment::instance().install(std::move(services));
}

}  // namespace nimbra::test
