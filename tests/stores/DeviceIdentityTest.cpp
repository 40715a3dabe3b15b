/*
 * Checks that a device id is computed from the text of a machine id file, stored under "device_id"
 * and read back from there later, and that a random id takes its place when the file is missing.
 * The first test builds a new DeviceIdentity for each call, so an id that stays the same comes
 * from the store or from the same input, not from the object's memory.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/Digest.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

TEST(DeviceIdentity, DerivedFromTheMachineIdAndKeptOnceMade) {
    test::TempStores t;
    const auto machineId = t.path("machine-id");
    std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";

    // The newline that ends the file is not hashed. The first 32 of the 64 hex digits are cut into
    // groups of 8, 4, 4, 4 and 12 as they stand, with no digit changed to mark a UUID version.
    const std::string digits =
        Digest::hex(Digest::sha256("nimbra-vpn:0123456789abcdef0123456789abcdef"));
    const std::string expected = digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" +
                                 digits.substr(12, 4) + "-" + digits.substr(16, 4) + "-" +
                                 digits.substr(20, 12);
    EXPECT_EQ(DeviceIdentity(*t.defaults, machineId).id(), expected);
    EXPECT_EQ(t.defaults->string("device_id"), expected);

    // The stored value wins over the hardware; a wiped store derives the same id again.
    std::ofstream(machineId) << "fedcba9876543210fedcba9876543210\n";
    EXPECT_EQ(DeviceIdentity(*t.defaults, machineId).id(), expected);
    t.defaults->remove("device_id");
    std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
    EXPECT_EQ(DeviceIdentity(*t.defaults, machineId).id(), expected);

    test::TempStores other;
    std::ofstream(other.path("machine-id")) << "fedcba9876543210fedcba9876543210\n";
    EXPECT_NE(DeviceIdentity(*other.defaults, other.path("machine-id")).id(), expected);
}

TEST(DeviceIdentity, WithoutAMachineIdARandomLowerCaseUuidIsKept) {
    test::TempStores t;
    DeviceIdentity identity(*t.defaults, t.path("missing"));
    const std::string id = identity.id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id).toLower().toStdString(), id);
    EXPECT_EQ(identity.id(), id);
}

}  // namespace
}  // namespace nimbra::data
