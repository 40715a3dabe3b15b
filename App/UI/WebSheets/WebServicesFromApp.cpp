/*
 * Connects the application's services to the one WebEnvironment, which gets a pointer to the pages
 * and a callback that holds the log by reference.
 */
#include "App/UI/WebSheets/WebServicesFromApp.hpp"

#include "App/AppServices.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"

namespace nimbra::web {

void installWebServices(app::AppServices& services) {
    WebServices web;
    web.pages = &services.pages;
    web.appLog = [&log = services.log](std::string_view line) { log.write(line); };
    WebEnvironment::instance().install(std::move(web));
}

QCoro::Task<> clearWebSessionTask() {
    WebEnvironment::instance().clearWebSession();
    co_return;
}

}  // namespace nimbra::web
