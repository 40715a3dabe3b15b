/*
 * Keeps one process-wide provider of the backend address, starting with a fixed one made from the
 * primary service address, and asks it again on each backendBase() call, so a provider's changing
 * choice is followed.
 */
#include "App/Data/Models/EndpointsProvider.hpp"

#include "App/Data/Models/ProcessWide.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"

namespace nimbra::data {

namespace {
ProcessWide<const EndpointsProvider>& endpointsSlot() {
    static ProcessWide<const EndpointsProvider> slot([] {
        return std::shared_ptr<const EndpointsProvider>(
            std::make_shared<FixedEndpoints>(ServiceAddresses::current().backendPrimary));
    });
    return slot;
}
}  // namespace

std::string backendBase() {
    return endpointsSlot().get()->backendBase();
}

void setEndpointsProvider(std::shared_ptr<const EndpointsProvider> provider) {
    endpointsSlot().set(std::move(provider));
}

}  // namespace nimbra::data
