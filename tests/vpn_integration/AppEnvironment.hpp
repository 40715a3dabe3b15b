#pragma once

#include "DaemonHarness.hpp"
#include "tests/fakes/InMemoryVpnServices.hpp"
#include "tests/fakes/QtTestSupport.hpp"
