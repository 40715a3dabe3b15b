// The exit address seen through the tunnel, and the journal's "connected" entry.
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

QCoro::Task<> AppViewModel::updateExternalIP() {
    co_return;
}

QCoro::Task<> AppViewModel::noteConnected(std::string) {
    co_return;
}

void AppViewModel::setExternalIP(std::optional<std::string> value) {
    publish(externalIP_, std::move(value), &AppViewModel::externalIPChanged);
}

}  // namespace nimbra::app
