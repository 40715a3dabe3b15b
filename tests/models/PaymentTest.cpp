#include "App/Data/Models/Payment.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Preview.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;
using test::putPresent;

Json payments(const char* section) {
    return modelFixture("payment.json")[section];
}

Json methodIds(const std::vector<PaymentMethod>& methods) {
    Json ids = Json::array();
    for (const auto& m : methods) {
        ids.push_back(m.id);
    }
    return ids;
}

TEST(Purchase, DecodesLenientlyAndCaches) {
    test::runStoredCases<Purchase>(payments("purchase"));
}

TEST(Purchase, ListFailsWithOneBadPurchase) {
    EXPECT_THROW(decodeValue<std::vector<Purchase>>(
                     Json::parse(R"([{"id": 1, "status": "paid"}, {"id": 2}])")),
                 DecodeError);
}

TEST(PaymentMethod, DecodesWithDefaultsAndTitle) {
    test::runDecodeCases<PaymentMethod>(payments("method"), [](const PaymentMethod& m) {
        return Json{{"id", m.id},        {"extension", m.extensionKey}, {"name", m.name},
                    {"kind", m.kind},    {"currencies", m.currencies},  {"topup", m.topup},
                    {"title", m.title()}};
    });
}

TEST(TaxPreview, FallbacksAndAlternativeKeys) {
    test::runDecodeCases<TaxPreview>(payments("tax_preview"), [](const TaxPreview& p) {
        Json out{{"currency", p.currency}, {"net", p.net},     {"tax", p.tax},
                 {"tax_rate", p.taxRate},  {"gross", p.gross}, {"discount", p.discount}};
        putPresent(out, "applied", p.applied);
        putPresent(out, "coupon_code", p.couponCode);
        putPresent(out, "discount_percent", p.discountPercent);
        putPresent(out, "coupon", p.coupon,
                   [](const CouponCheck& c) { return c.code.value_or("?"); });
        putPresent(out, "personal_coupon", p.personalCoupon,
                   [](const PersonalCoupon& c) { return c.code; });
        return out;
    });
}

TEST(UpgradePreview, IsStrict) {
    test::runDecodeCases<UpgradePreview>(payments("upgrade_preview"), [](const UpgradePreview& p) {
        Json out = Json::object();
        putPresent(out, "net", p.net);
        putPresent(out, "tax", p.tax);
        putPresent(out, "tax_rate", p.taxRate);
        putPresent(out, "gross", p.gross);
        putPresent(out, "new_price", p.newPrice);
        putPresent(out, "currency", p.currency);
        return out;
    });
}

TEST(MutationResponse, KeepsWhatDecodes) {
    test::runDecodeCases<MutationResponse>(payments("mutation"), [](const MutationResponse& m) {
        Json out = Json::object();
        putPresent(out, "status", m.status);
        putPresent(out, "service_id", m.serviceId);
        putPresent(out, "invoice_id", m.invoiceId);
        putPresent(out, "net", m.net);
        putPresent(out, "tax", m.tax);
        putPresent(out, "tax_rate", m.taxRate);
        putPresent(out, "gross", m.gross);
        putPresent(out, "new_price", m.newPrice);
        putPresent(out, "currency", m.currency);
        putPresent(out, "url", m.url);
        putPresent(out, "applied", m.applied);
        putPresent(out, "remaining", m.remaining);
        putPresent(out, "credit_returned", m.creditReturned);
        putPresent(out, "refresh", m.refresh, [](const RefreshBundle& r) {
            Json bundle = Json::object();
            auto ids = [](const auto& list, auto id) {
                Json out = Json::array();
                for (const auto& item : list) {
                    out.push_back(id(item));
                }
                return out;
            };
            putPresent(bundle, "services", r.services, [&](const auto& l) {
                return ids(l, [](const Service& s) { return s.id; });
            });
            putPresent(bundle, "purchases", r.purchases, [&](const auto& l) {
                return ids(l, [](const Purchase& p) { return p.id; });
            });
            putPresent(bundle, "balance", r.balance, [&](const auto& l) {
                return ids(l, [](const Balance& b) { return b.currency; });
            });
            return bundle;
        });
        return out;
    });
}

TEST(PaymentMethods, SiteMethodsDropBadOnes) {
    test::runDecodeCases<SitePaymentMethods>(payments("site_methods"),
                                             [](const SitePaymentMethods& s) {
                                                 Json out{{"currencies", s.currencies},
                                                          {"balance_topup", s.balanceTopup},
                                                          {"methods", methodIds(s.methods)}};
                                                 putPresent(out, "currency", s.currency);
                                                 return out;
                                             });
}

TEST(PaymentMethods, InvoiceMethodsDropBadOnes) {
    test::runDecodeCases<InvoicePaymentMethods>(
        payments("invoice_methods"), [](const InvoicePaymentMethods& s) {
            Json out{{"balance_covers", s.balanceCovers}, {"methods", methodIds(s.methods)}};
            putPresent(out, "currency", s.currency);
            putPresent(out, "amount", s.amount);
            putPresent(out, "balance_available", s.balanceAvailable);
            putPresent(out, "credit_applied", s.creditApplied);
            return out;
        });
}

TEST(PaymentMethods, TopupMethodsByCurrency) {
    const auto site = SitePaymentMethods::decode(Json::parse(R"({
        "balance_topup": true,
        "methods": [{"id": "any", "topup": true}, {"id": "usd", "topup": true, "currencies": ["USD"]},
                    {"id": "eur", "topup": true, "currencies": ["usd", "EUR"]}, {"id": "invoice-only"}]})"));
    EXPECT_EQ(methodIds(site.topupMethods("EUR")), Json::parse(R"(["any", "eur"])"));
    EXPECT_EQ(methodIds(site.topupMethods("USD")), Json::parse(R"(["any", "usd"])"));

    SitePaymentMethods closed = site;
    closed.balanceTopup = false;
    EXPECT_TRUE(closed.topupMethods("EUR").empty());
}

TEST(InvoiceStatus, RequiresStatusText) {
    test::runDecodeCases<InvoiceStatus>(payments("invoice_status"),
                                        [](const InvoiceStatus& s) { return Json(s.status); });
}

}  // namespace
}  // namespace nimbra::data
