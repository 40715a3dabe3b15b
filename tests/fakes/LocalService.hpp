#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tests/fakes/QtTestSupport.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::test {

// The local service on free loopback ports, running; its addresses() point every role at it.
inline std::unique_ptr<devservice::DevService> startedService() {
    ensureApp();
    auto service = std::make_unique<devservice::DevService>(devservice::DevService::Options{});
    service->start();
    return service;
}

// A suite sharing one local service, brought back to its seeded state before each test.
class LocalServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = startedService(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    inline static std::unique_ptr<devservice::DevService> service;
};

}  // namespace nimbra::test
