// The pages an invoice is paid on, and which payment addresses from the backend are opened.
#include <gtest/gtest.h>

#include "App/UI/Billing/PaymentPages.hpp"

namespace nimbra::billing {
namespace {

TEST(PaymentPages, InvoiceAndGatewayPages) {
    const std::string base = "https://pay.example";
    EXPECT_EQ(PaymentPages::invoicePage(base, "10457"),
              "https://pay.example/invoices/10457?pay=true&embed=1");
    EXPECT_EQ(PaymentPages::gatewayPage(base, "10457", "stripe"),
              "https://pay.example/invoices/10457/pay/stripe?embed=1");
    EXPECT_EQ(PaymentPages::gatewayPage(base, "10457", "paypal"),
              "https://pay.example/invoices/10457/pay/paypal?embed=1");
    // Only a kind of the fixed set has a page of its own.
    for (const char* kind : {"Stripe", "redirect", "../admin", ""})
        EXPECT_EQ(PaymentPages::gatewayPage(base, "10457", kind), std::nullopt) << kind;
    // The id is a base-10 whole number, or no page is made of it.
    for (const char* id : {"", "0", "-5", "+5", "12a", "1/../../admin", "10457?x=1", "1 2",
                           "99999999999999999999"}) {
        EXPECT_EQ(PaymentPages::invoicePage(base, id), std::nullopt) << id;
        EXPECT_EQ(PaymentPages::gatewayPage(base, id, "stripe"), std::nullopt) << id;
    }
}

TEST(PaymentPages, AddressesFromTheBackend) {
    const struct {
        const char* address;
        bool loopbackHttp;
        bool accepted;
    } cases[] = {
        {"https://gateway.example/pay/1", false, true},
        {"https://gateway.example", false, true},
        // A user part carries credentials or hides the host.
        {"https://user:pw@gateway.example/pay/1", false, false},
        {"https://user@gateway.example/pay/1", false, false},
        {"https://pay.example@gateway.example/pay/1", false, false},
        {"http://user@127.0.0.2:18420/pay/1", true, false},
        {"http://gateway.example/pay/1", false, false},
        {"http://gateway.example/pay/1", true, false},
        {"http://127.0.0.2:18420/pay/1", false, false},
        {"http://127.0.0.2:18420/pay/1", true, true},
        {"http://[::1]:18420/pay/1", true, true},
        {"/pay/1", true, false},
        {"https:///pay/1", false, false},
        {"javascript:alert(1)", true, false},
        {"file:///etc/passwd", true, false},
        {"data:text/html,hi", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaymentPages::acceptsAddress(c.address, c.loopbackHttp), c.accepted)
            << c.address << " " << c.loopbackHttp;
    }
    EXPECT_TRUE(PaymentPages::isLocalBase("http://127.0.0.1:18404"));
    EXPECT_FALSE(PaymentPages::isLocalBase("https://127.0.0.1:18404"));
    EXPECT_FALSE(PaymentPages::isLocalBase("http://pay.example"));
}

}  // namespace
}  // namespace nimbra::billing
