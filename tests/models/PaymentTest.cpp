/*
 * Runs the sections of payment.json against the payment records and checks a few rules on inline
 * input. Purchase goes through the stored cases, which also encode it and decode it again, while
 * the other records are only decoded and compared through describe(). The inline tests cover a
 * list with one bad element and the choice of top-up methods by currency.
 */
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
    // The second purchase lacks the "status" that the first one has, and that alone fails the
    // whole list.
    EXPECT_THROW(decodeValue<std::vector<Purchase>>(
                     Json::parse(R"([{"id": 1, "status": "paid"}, {"id": 2}])")),
                 DecodeError);
}

TEST(PaymentMethod, DecodesWithDefaults) {
    test::runDescribedCases<PaymentMethod>(payments("method"));
}

TEST(PaymentMethod, TitleFallsBackToExtensionThenId) {
    const Json cases = payments("method");
    for (const auto& c : cases) {
        // The section is shared with the decoding test above, so only cases that state a title are
        // checked here.
        if (c.contains("title")) {
            SCOPED_TRACE(c["why"].get<std::string>());
            EXPECT_EQ(PaymentMethod::decode(c["in"]).title(), c["title"]);
        }
    }
}

TEST(TaxPreview, FallbacksAndAlternativeKeys) {
    test::runDescribedCases<TaxPreview>(payments("tax_preview"));
}

TEST(UpgradePreview, IsStrict) {
    test::runDescribedCases<UpgradePreview>(payments("upgrade_preview"));
}

TEST(MutationResponse, KeepsWhatDecodes) {
    test::runDescribedCases<MutationResponse>(payments("mutation"));
}

TEST(PaymentMethods, SiteMethodsDropBadOnes) {
    test::runDescribedCases<SitePaymentMethods>(payments("site_methods"));
}

TEST(PaymentMethods, InvoiceMethodsDropBadOnes) {
    test::runDescribedCases<InvoicePaymentMethods>(payments("invoice_methods"));
}

TEST(PaymentMethods, TopupMethodsByCurrency) {
    const auto site = SitePaymentMethods::decode(Json::parse(R"({
        "balance_topup": true,
        "methods": [{"id": "any", "topup": true}, {"id": "usd", "topup": true, "currencies": ["USD"]},
                    {"id": "eur", "topup": true, "currencies": ["usd", "EUR"]}, {"id": "invoice-only"}]})"));
    // A method without currencies fits both requests. "eur" lists "usd" in lower case and is not
    // offered for "USD", so codes match by exact case. "invoice-only" has no top-up flag and never
    // appears.
    EXPECT_EQ(methodIds(site.topupMethods("EUR")), Json::parse(R"(["any", "eur"])"));
    EXPECT_EQ(methodIds(site.topupMethods("USD")), Json::parse(R"(["any", "usd"])"));

    SitePaymentMethods closed = site;
    // The site-wide switch wins over the flags of the single methods.
    closed.balanceTopup = false;
    EXPECT_TRUE(closed.topupMethods("EUR").empty());
}

TEST(InvoiceStatus, RequiresStatusText) {
    test::runDescribedCases<InvoiceStatus>(payments("invoice_status"));
}

}  // namespace
}  // namespace nimbra::data
