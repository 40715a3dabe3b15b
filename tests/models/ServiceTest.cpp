/*
 * Feeds JSON records for services, balances and devices through their decoders and compares the
 * results with expectations, most of them held in service.json. The shared case runners handle
 * whole records, while the tests written out here cover single readings: the billing period, the
 * store renewal flag and the mapping from renewal source to store.
 */
#include "App/Data/Models/Service.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/BillingPeriod.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

// Maps an absent optional to JSON null, so a fixture can write null for "no value" and be compared
// directly.
Json optionalJson(const auto& value) {
    return value ? Json(*value) : Json();
}

TEST(Service, DecodesLenientlyAndCaches) {
    test::runStoredCases<Service>(modelFixture("service.json")["service"]);
}

TEST(Service, BillingPeriodReadings) {
    const Json fixture = modelFixture("service.json");
    for (const auto& c : fixture["billing_period"]) {
        SCOPED_TRACE(c.dump());
        // Each case is a pair: c[0] is the raw billing period and c[1] the expected reading. The
        // id and status are there to make the object a decodable service.
        const Json object{{"id", "s"}, {"status", "active"}, {"billing_period", c[0]}};
        EXPECT_EQ(optionalJson(Service::decode(object).billingPeriod), c[1]);
    }
}

TEST(Service, ListFailsWithOneBadService) {
    // The second element has no status. Its error must reach the caller and fail the whole list,
    // unlike the site catalogue, which drops bad entries and keeps the rest.
    const Json list = Json::parse(R"([{"id": 1, "status": "active"}, {"id": 2}])");
    EXPECT_THROW(decodeValue<std::vector<Service>>(list), DecodeError);
}

TEST(Service, StoreWillNotRenew) {
    const Json fixture = modelFixture("service.json");
    for (const auto& c : fixture["store_will_not_renew"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        Json object = c["in"];
        // The fixture inputs describe the renewal fields, so the id and status are filled in
        // before decoding.
        object["id"] = "s";
        object["status"] = "active";
        EXPECT_EQ(Service::decode(object).storeWillNotRenew(), c["out"].get<bool>());
    }
}

TEST(StoreKind, RenewalSourceMapping) {
    using K = std::optional<StoreKind>;
    EXPECT_EQ(storeKindFromRenewalSource(std::nullopt), K{});
    EXPECT_EQ(storeKindFromRenewalSource("site"), K{});
    EXPECT_EQ(storeKindFromRenewalSource("app_store"), K{StoreKind::appStore});
    EXPECT_EQ(storeKindFromRenewalSource("google_play"), K{StoreKind::googlePlay});
    // Matching is exact in case and blanks. Any string besides the known ones, even an empty one,
    // gives "other", which is distinct from the empty result for an absent source or "site".
    for (const char* other : {"", "Site", " site", "app_store ", "APP_STORE", "stripe"}) {
        EXPECT_EQ(storeKindFromRenewalSource(other), K{StoreKind::other}) << '"' << other << '"';
    }
}

TEST(Balance, DecodesAndCaches) {
    test::runStoredCases<Balance>(modelFixture("service.json")["balance"]);
}

TEST(DeviceEntry, Decodes) {
    test::runDescribedCases<DeviceEntry>(modelFixture("service.json")["device"]);
}

}  // namespace
}  // namespace nimbra::data
