#include "App/Data/Models/Catalog.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

// Test views of the decode-only records: present members only, instants as nanoseconds.
Json view(const Instant& instant) {
    return instant.time_since_epoch().count();
}
Json view(const auto& value) {
    return value;
}
Json view(const PriceDisplay::PersonalPrice& p);
Json view(const PriceDisplay& d);
Json view(const FreeRule& r);

template <class T>
void put(Json& out, const char* key, const std::optional<T>& value) {
    test::putPresent(out, key, value, [](const T& present) { return view(present); });
}

Json view(const PriceDisplay::PersonalPrice& p) {
    Json out{{"amount", p.amount}};
    put(out, "discount_percent", p.discountPercent);
    put(out, "ends_at", p.endsAt);
    return out;
}

Json view(const PriceDisplay& d) {
    Json out{{"amount", d.amount}};
    put(out, "full_amount", d.fullAmount);
    put(out, "tax_included", d.taxIncluded);
    put(out, "tax_rate", d.taxRate);
    put(out, "discount_percent", d.discountPercent);
    put(out, "discount_ends_at", d.discountEndsAt);
    put(out, "discount_kind", d.discountKind);
    put(out, "personal", d.personal);
    return out;
}

Json view(const Price& p) {
    Json out{{"currency", p.currency}, {"price", p.price}};
    put(out, "display", p.display);
    return out;
}

Json view(const Plan& p) {
    Json out{{"id", p.id}, {"name", p.name}, {"prices", Json::array()}};
    put(out, "type", p.type);
    put(out, "billing_period", p.billingPeriod);
    put(out, "billing_unit", p.billingUnit);
    for (const auto& price : p.prices) {
        out["prices"].push_back(view(price));
    }
    return out;
}

Json view(const FreeRule& r) {
    Json out = Json::object();
    put(out, "traffic_limit_mb", r.trafficLimitMb);
    put(out, "traffic_reset", r.trafficReset);
    put(out, "term_days", r.termDays);
    put(out, "available", r.available);
    if (r.ladder) {
        out["ladder"] = Json::array();
        for (const auto& step : *r.ladder) {
            out["ladder"].push_back(Json::array({step.fromDay, step.trafficLimitMb}));
        }
    }
    return out;
}

Json view(const ProductBadge& b) {
    Json out{{"key", b.key}, {"texts", b.texts}};
    put(out, "kind", b.kind);
    return out;
}

Json view(const Product& p) {
    Json out{{"id", p.id}, {"name", p.name}, {"plans", Json::array()}};
    put(out, "description", p.description);
    put(out, "category", p.category);
    put(out, "device_limit", p.deviceLimit);
    put(out, "names", p.names);
    for (const auto& plan : p.plans) {
        out["plans"].push_back(view(plan));
    }
    put(out, "free_rule", p.freeRule);
    if (p.badges) {
        out["badges"] = Json::array();
        for (const auto& badge : *p.badges) {
            out["badges"].push_back(view(badge));
        }
    }
    return out;
}

Json view(const CouponCheck& c) {
    Json out{{"status", c.status}};
    put(out, "code", c.code);
    put(out, "percent", c.percent);
    put(out, "error", c.error);
    put(out, "message", c.message);
    return out;
}

Json view(const PersonalCoupon& c) {
    Json out{{"code", c.code}};
    put(out, "percent", c.percent);
    put(out, "expires_at", c.expiresAt);
    return out;
}

TEST(Catalog, ProductDecoding) {
    test::runDecodeCases<Product>(modelFixture("catalog.json")["product"],
                                  [](const Product& p) { return view(p); });
}

TEST(Catalog, InternetDateTimes) {
    const Json fixture = modelFixture("catalog.json");
    for (const auto& c : fixture["instant"]) {
        SCOPED_TRACE(c.dump());
        const auto parsed = parseInternetDateTime(c[0].get<std::string>());
        EXPECT_EQ(parsed ? view(*parsed) : Json(), c[1]);
    }
}

TEST(Catalog, CouponCheckIsStrict) {
    test::runDecodeCases<CouponCheck>(modelFixture("catalog.json")["coupon_check"],
                                      [](const CouponCheck& c) { return view(c); });
}

TEST(Catalog, PersonalCouponIsLenient) {
    test::runDecodeCases<PersonalCoupon>(modelFixture("catalog.json")["personal_coupon"],
                                         [](const PersonalCoupon& c) { return view(c); });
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

    price.display->discountPercent = std::nullopt;
    EXPECT_EQ(price.cardDisplay(),
              (PriceDisplay{8, 12, true, 0.2, 30, ends, "sale", std::nullopt}));

    price.display->discountPercent = 0.0;  // no sale running either
    EXPECT_EQ(price.cardDisplay()->discountPercent, 30);

    price.display->personal = std::nullopt;
    EXPECT_EQ(price.cardDisplay(), price.display);

    price.display = std::nullopt;
    EXPECT_EQ(price.cardDisplay(), std::nullopt);
}

TEST(Catalog, LadderMax) {
    FreeRule rule;
    EXPECT_EQ(rule.ladderMaxMb(), std::nullopt);
    rule.ladder.emplace();
    EXPECT_EQ(rule.ladderMaxMb(), std::nullopt);
    rule.ladder = {{1, 500}, {8, 2000}, {15, 1000}};
    EXPECT_EQ(rule.ladderMaxMb(), 2000);
}

}  // namespace
}  // namespace nimbra::data
