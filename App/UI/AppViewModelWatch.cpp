// The tunnel's health: the watch while connected, the no-traffic notice and automatic reload,
// the verification flag, and the DNS diagnosis.
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

void AppViewModel::ensureTunnelWatch() {}

void AppViewModel::endVerifying() {
    if (verifyDeadlineTask_) verifyDeadlineTask_->cancel();
    verifyDeadlineTask_.reset();
    setConnectionVerifying(false);
}

void AppViewModel::beginVerifying() {}

void AppViewModel::noteTunnelCarriesNoTraffic() {}

QCoro::Task<bool> AppViewModel::autoReloadTunnel(std::string) {
    co_return false;
}

QCoro::Task<bool> AppViewModel::dnsWorks(std::chrono::milliseconds) {
    co_return true;
}

QCoro::Task<> AppViewModel::logDnsHealth(std::string) {
    co_return;
}

QCoro::Task<> AppViewModel::tunnelWatch(core::CancelToken) {
    co_return;
}

void AppViewModel::setConnectionBroken(bool value) {
    publish(connectionBroken_, value, &AppViewModel::connectionBrokenChanged);
}

void AppViewModel::setDnsBroken(bool value) {
    publish(dnsBroken_, value, &AppViewModel::dnsBrokenChanged);
}

void AppViewModel::setConnectionVerifying(bool value) {
    publish(connectionVerifying_, value, &AppViewModel::connectionVerifyingChanged);
}

}  // namespace nimbra::app
