// Account data beside the subscription: devices, the plan catalogue, device removal, the lists a
// billing answer carries, and the cancellation of an unpaid invoice.
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

QCoro::Task<> AppViewModel::loadDevices() {
    co_return;
}

QCoro::Task<> AppViewModel::loadProducts() {
    co_return;
}

QCoro::Task<> AppViewModel::kickDevice(std::string) {
    co_return;
}

void AppViewModel::applyRefresh(const std::optional<data::RefreshBundle>&) {}

QCoro::Task<bool> AppViewModel::cancelUnpaidInvoice(std::string, std::string) {
    co_return false;
}

}  // namespace nimbra::app
