// The subscription: its refresh with every outcome, its end and hold, the traffic levels.
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

QCoro::Task<> AppViewModel::refreshSubscription() {
    co_return;
}

QCoro::Task<> AppViewModel::subscriptionFailed(data::ApiError) {
    co_return;
}

QCoro::Task<bool> AppViewModel::applySubscriptionFromExtension() {
    co_return false;
}

void AppViewModel::checkTrafficThresholds() {}

QCoro::Task<> AppViewModel::endTunnelForSubscription(std::string) {
    co_return;
}

}  // namespace nimbra::app
