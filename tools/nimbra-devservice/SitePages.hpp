#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice {

// The account site's own HTML pages that the embedded web view is tried against: privacy,
// dashboard, password reset, the registration start, and pages that exercise the view (an address
// changed by pushState, a slow or blank page, links of every kind). False for another path.
bool serveSitePage(const httplib::Request& req, httplib::Response& res);

// The site's "not found" page.
void notFoundPage(httplib::Response& res);

// The sign-in page of "/oauth/authorize": an e-mail field left empty for the application to fill,
// "Continue" and "Cancel". Both send the form back with every item of `query` (but "email" and
// "decision") and "decision" = "allow" or "deny".
std::string authorizePage(const std::vector<std::pair<std::string, std::string>>& query);

// Whether a request comes from a browser that wants a page (its Accept names text/html).
bool wantsPage(const httplib::Request& req);

// The payment gateway's page for an invoice, and its answer once paid.
std::string gatewayPage(std::string_view invoiceId);
std::string gatewayPaidPage(std::string_view invoiceId, bool paid);

// Text for HTML content and attribute values.
std::string htmlEscaped(std::string_view text);

}  // namespace nimbra::devservice
