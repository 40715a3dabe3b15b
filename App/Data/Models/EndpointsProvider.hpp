#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nimbra::data {

// What the records need of backend reachability: the current backend base address.
// The endpoints subsystem installs the implementation that follows its fail-over choice.
class EndpointsProvider {
public:
    virtual ~EndpointsProvider() = default;
    // Never fails.
    virtual std::string backendBase() const = 0;
};

// Always the same base address.
class FixedEndpoints final : public EndpointsProvider {
public:
    explicit FixedEndpoints(std::string base) : base_(std::move(base)) {}
    std::string backendBase() const override { return base_; }

private:
    std::string base_;
};

// The installed provider's backend base; the built-in default until one is installed.
std::string backendBase();
void setEndpointsProvider(std::shared_ptr<const EndpointsProvider> provider);

}  // namespace nimbra::data
