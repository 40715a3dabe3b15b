#pragma once

#include <QCoroTask>

namespace nimbra::app {
class AppServices;
}

namespace nimbra::web {

// Installs the application's service-tunnel pages and log as the web host's services, for as
// long as `services` lives.
void installWebServices(app::AppServices& services);

// clearWebSession() as the application state's hook (before each sign-in, at sign-out).
QCoro::Task<> clearWebSessionTask();

}  // namespace nimbra::web
