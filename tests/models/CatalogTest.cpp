/*
 * Decodes catalogue records and date-times from one fixture, then checks the price shown on a card
 * and the top of a free rule's ladder on values built here.
 */
#include "App/Data/Models/Catalog.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

TEST(Catalog, ProductDecoding) {
    test::runDescribedCases<Product>(modelFixture("catalog.json")["product"]);
}

TEST(Catalog, InternetDateTimes) {
    const Json fixture = modelFixture("catalog.json");
    for (const auto& c : fixture["instant"]) {
        SCOPED_TRACE(c.dump());
        const auto parsed = parseInternetDateTime(c[0].get<std::string>());
        // A text that does not parse becomes a JSON null, so one comparison covers both outcomes;
        // a parsed one is compared by its raw tick count.
        EXPECT_EQ(parsed ? Json(parsed->time_since_epoch().count()) : Json(), c[1]);
    }
}

TEST(Catalog, CouponCheckIsStrict) {
    test::runDescribedCases<CouponCheck>(modelFixture("catalog.json")["coupon_check"]);
}

TEST(Catalog, PersonalCouponIsLenient) {
    test::runDescribedCases<PersonalCoupon>(modelFixture("catalog.json")["personal_coupon"]);
}

TEST(Catalog, CardDisplayFoldsInThePersonalPrice) {
    const auto ends = parseInternetDateTime("2024-05-01T10:00:00Z");
    PriceDisplay sale{
        10,     12,
        true,   0.2,
        20,     ends,
        "sale", PriceDisplay::PersonalPrice{8, 30, parseInternetDateTime("2030-01-01T00:00:00Z")}};
    Price price{"EUR", 10, sale};

    // A running sale hides the full amount and the personal percentage.
    EXPECT_EQ(price.cardDisplay(),
              (PriceDisplay{8, std::nullopt, true, 0.2, std::nullopt, ends, "sale", std::nullopt}));

    // With no sale percentage the personal offer shows in full: 8 replaces 10, the full amount 12
    // stays and the percentage is the personal 30.
    price.display->discountPercent = std::nullopt;
    EXPECT_EQ(price.cardDisplay(),
              (PriceDisplay{8, 12, true, 0.2, 30, ends, "sale", std::nullopt}));

    price.display->discountPercent = 0.0;  // no sale running either
    EXPECT_EQ(price.cardDisplay()->discountPercent, 30);

    // Without a personal price there is nothing to fold in, and the display comes back unchanged.
    price.display->personal = std::nullopt;
    EXPECT_EQ(price.cardDisplay(), price.display);

    price.display = std::nullopt;
    EXPECT_EQ(price.cardDisplay(), std::nullopt);
}

TEST(Catalog, LadderMax) {
    FreeRule rule;
    EXPECT_EQ(rule.ladderMaxMb(), std::nullopt);
    // A ladder that is present but empty has no maximum, just like an absent one.
    rule.ladder.emplace();
    EXPECT_EQ(rule.ladderMaxMb(), std::nullopt);
    // The largest amount is in the middle, so taking the last step would give 1000 and fail.
    rule.ladder = {{1, 500}, {8, 2000}, {15, 1000}};
    EXPECT_EQ(rule.ladderMaxMb(), 2000);
}

}  // namespace
}  // namespace nimbra::data
