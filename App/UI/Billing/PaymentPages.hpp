#pragma once

// The pages an invoice is paid on, and which payment addresses from the backend are opened.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::billing::PaymentPages {

// The kinds of payment method that have a page of their own on the payment host; the match is
// exact ("Stripe" is not one).
inline constexpr std::array<std::string_view, 2> gatewayKinds{"stripe", "paypal"};
bool isGatewayKind(std::string_view kind);

// An invoice id that may stand in a page's path: base-10 digits only, a whole number above 0.
bool isInvoiceId(std::string_view id);

// The invoice's own page on the payment host at `paymentBase`; none for an id that is not one.
std::optional<std::string> invoicePage(std::string_view paymentBase, std::string_view invoiceId);
// The payment host's page of a gateway kind for the invoice; none for an id that is not one or a
// kind outside gatewayKinds.
std::optional<std::string> gatewayPage(std::string_view paymentBase, std::string_view invoiceId,
                                       std::string_view kind);

// Whether a payment address the backend handed out may be opened: absolute https with a host and
// no user part; http only to a loopback host and only when `loopbackHttp` (the local service is
// in use).
bool acceptsAddress(std::string_view address, bool loopbackHttp);
// Whether a payment base is the local service's: http on a loopback host.
bool isLocalBase(std::string_view paymentBase);

}  // namespace nimbra::billing::PaymentPages
