/*
 * Builds the addresses of the invoice and gateway pages and decides which addresses may be opened.
 * Both builders go through invoicePath, so a bad invoice id gives no address at all. The address
 * checks share one strict parser.
 */
#include "App/UI/Billing/PaymentPages.hpp"

#include <algorithm>

#include <QString>
#include <QUrl>

#include "App/Data/Api.hpp"
#include "App/Data/ApiOperationsShapes.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"

namespace nimbra::billing::PaymentPages {

namespace {

// Strict mode makes a malformed address invalid, where Qt's default mode would try to repair it.
QUrl parsedAddress(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
}

// "/invoices/ID" below the base; the id is checked and written as one path segment.
std::optional<std::string> invoicePath(std::string_view paymentBase, std::string_view invoiceId) {
    if (!isInvoiceId(invoiceId)) return std::nullopt;
    const auto segment = data::Api::pathSegment(invoiceId);
    if (!segment) return std::nullopt;
    return std::string(paymentBase) + "/invoices/" + *segment;
}

}  // namespace

bool isGatewayKind(std::string_view kind) {
    return std::find(gatewayKinds.begin(), gatewayKinds.end(), kind) != gatewayKinds.end();
}

// The empty test is needed because a search for non-digits finds none in an empty text. Digits
// alone are not enough: invoiceNumber must accept the id too.
bool isInvoiceId(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos &&
           data::ops::invoiceNumber(id).has_value();
}

std::optional<std::string> invoicePage(std::string_view paymentBase, std::string_view invoiceId) {
    auto path = invoicePath(paymentBase, invoiceId);
    if (!path) return std::nullopt;
    return *path + "?pay=true&embed=1";
}

// The kind is appended without escaping, which relies on the list check just before. Kind "x"
// gives nothing unless it is listed.
std::optional<std::string> gatewayPage(std::string_view paymentBase, std::string_view invoiceId,
                                       std::string_view kind) {
    if (!isGatewayKind(kind)) return std::nullopt;
    auto path = invoicePath(paymentBase, invoiceId);
    if (!path) return std::nullopt;
    return *path + "/pay/" + std::string(kind) + "?embed=1";
}

bool acceptsAddress(std::string_view address, bool loopbackHttp) {
    const QUrl url = parsedAddress(address);
    // Credentials in the address would be sent to the page's host, or hide which host it is.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    // Any host will do over https. Plain http passes only when the caller allows it and the host
    // is loopback.
    if (url.scheme() == QLatin1String("https")) return true;
    return loopbackHttp && url.scheme() == QLatin1String("http") &&
           data::isLoopbackHost(url.host().toStdString());
}

// True only for plain http on a loopback host; an https loopback base gives false.
bool isLocalBase(std::string_view paymentBase) {
    const QUrl url = parsedAddress(paymentBase);
    return url.isValid() && url.scheme() == QLatin1String("http") &&
           data::isLoopbackHost(url.host().toStdString());
}

}  // namespace nimbra::billing::PaymentPages
