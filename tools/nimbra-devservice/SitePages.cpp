/*
 * Builds the small HTML pages that stand in for an account site and its payment gateway.
 * serveSitePage picks a page by exact path and method and fills the response through htmlAnswer;
 * the sign-in and gateway functions instead return a whole document as a string for their caller
 * to send. Nothing is kept between calls, so a page depends only on its request or arguments.
 * Request text passes through htmlEscaped for markup, scriptString for script, or both where
 * script sits in an attribute.
 */
#include "tools/nimbra-devservice/SitePages.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace nimbra::devservice {

namespace {

// Escapes the title but inserts the body as markup, so a caller must escape any request text it
// puts into the body.
void htmlAnswer(httplib::Response& res, int status, std::string_view title, std::string_view body) {
    res.status = status;
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                        htmlEscaped(title) + "</title></head><body>" + std::string(body) +
                        "</body></html>\n",
                    "text/html; charset=utf-8");
}

// A JSON string literal that is also safe inside a <script> element.
std::string scriptString(std::string_view text) {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on a
    // malformed query value.
    std::string out = nlohmann::json(std::string(text))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string safe;
    for (const char c : out) {
        if (c == '<') {
            safe += "\\u003c";
        } else {
            safe += c;
        }
    }
    return safe;
}

// Reads a whole number from the query and clamps it to 0..limit. from_chars leaves value alone
// when it finds no number or one too large for int, so the fallback then stands. With fallback 300
// and limit 10000, "abc" gives 300, "-5" gives 0 and "99999" gives 10000.
int msParam(const httplib::Request& req, const char* name, int fallback, int limit) {
    const std::string text = req.get_param_value(name);
    int value = fallback;
    if (!text.empty()) {
        std::from_chars(text.data(), text.data() + text.size(), value);
    }
    return std::clamp(value, 0, limit);
}

}  // namespace

// Works byte by byte; the five replaced characters are ASCII, so multi-byte UTF-8 passes through
// whole. Apply it once per value: a second pass would turn "&lt;" into "&amp;lt;".
std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool wantsPage(const httplib::Request& req) {
    return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

void notFoundPage(httplib::Response& res) {
    htmlAnswer(res, 404, "Not found", "<h1>Page not found</h1><p>There is no such page.</p>");
}

// A form sent with GET replaces the query of its action address, so the original items survive
// only as hidden fields, in their given order and with duplicates kept.
std::string authorizePage(const std::vector<std::pair<std::string, std::string>>& query) {
    std::string hidden;
    for (const auto& [name, value] : query) {
        // The visible field and the two buttons supply these names; copying the old values too
        // would send each name twice.
        if (name == "email" || name == "decision") {
            continue;
        }
        hidden += "<input type=\"hidden\" name=\"" + htmlEscaped(name) + "\" value=\"" +
                  htmlEscaped(value) + "\">";
    }
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head>"
           "<body><h1>Sign in</h1><form id=\"signin\" method=\"get\" action=\"/oauth/authorize\">" +
           hidden +
           "<label>E-mail <input id=\"email\" type=\"email\" name=\"email\" "
           "autocomplete=\"email\"></label>"
           "<button id=\"continue\" type=\"submit\" name=\"decision\" value=\"allow\">Continue"
           "</button>"
           "<button id=\"cancel\" type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button>"
           "</form></body></html>\n";
}

// Apart from the password page, each page answers GET and HEAD only; other methods fall through to
// the final false.
bool serveSitePage(const httplib::Request& req, httplib::Response& res) {
    const bool read = req.method == "GET" || req.method == "HEAD";
    const std::string& path = req.path;
    if (read && path == "/privacy") {
        htmlAnswer(res, 200, "Privacy policy",
                   "<h1>Privacy policy</h1><p>The demo site keeps nothing about you.</p>");
        return true;
    }
    // The slash in the prefix keeps the match to whole path segments: "/dashboard/a" matches,
    // "/dashboards" does not.
    if (read && (path == "/dashboard" || path.starts_with("/dashboard/"))) {
        htmlAnswer(res, 200, "Dashboard", "<h1 id=\"dashboard\">Dashboard</h1>");
        return true;
    }
    if (path == "/password/request") {
        // The posted address is not read, so the answer is the same for every address. Any method
        // other than POST gets the form.
        if (req.method == "POST") {
            htmlAnswer(res, 200, "Check your mail",
                       "<h1 id=\"sent\">Check your mail</h1><p>If an account uses that address, a "
                       "link to set a new password is on its way.</p>");
        } else {
            htmlAnswer(res, 200, "Reset password",
                       "<h1>Reset password</h1><form id=\"reset\" method=\"post\" "
                       "action=\"/password/request\"><input id=\"email\" type=\"email\" "
                       "name=\"email\"><button id=\"send\" type=\"submit\">Send link</button>"
                       "</form>");
        }
        return true;
    }
    if (read && path == "/auth/success") {
        // Registration start: once the account exists the site sends the browser on to the
        // authorisation address it was given.
        const std::string next = req.get_param_value("oauth_url");
        // Decides only which element the form shows: the button, or the "broken" paragraph that
        // tells a test the address was missing or not http(s).
        const bool usable = next.starts_with("http://") || next.starts_with("https://");
        htmlAnswer(res, 200, "Create account",
                   "<h1>Create account</h1><form id=\"register\" onsubmit=\"event.preventDefault();"
                   "location.href=" +
                       htmlEscaped(scriptString(next)) +
                       "\"><input id=\"email\" type=\"email\" name=\"email\">"
                       "<p id=\"country\">" +
                       htmlEscaped(req.get_param_value("country")) + "</p>" +
                       (usable ? "<button id=\"continue\" type=\"submit\">Create account</button>"
                               : "<p id=\"broken\">No way on.</p>") +
                       "</form>");
        return true;
    }
    if (read && path == "/test/pushstate") {
        // Moves its own address without loading a page, as a single-page site does.
        const std::string to = req.get_param_value("to");
        const int after = msParam(req, "after_ms", 300, 10000);
        // The target gets scriptString alone here: a script element's content is not
        // entity-decoded, so HTML escaping would change the address.
        htmlAnswer(res, 200, "Moving",
                   "<h1>Moving on</h1><script>setTimeout(function(){history.pushState({},'',"
                   "" + scriptString(to) +
                       ");}," + std::to_string(after) + ");</script>");
        return true;
    }
    // The wait comes before the response is filled in, so it delays the blank page as well. It
    // holds the handling thread for up to 30 seconds; without "ms" there is no delay.
    if (read && path == "/test/slow") {
        // Answers late, or answers a page whose body stays empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(msParam(req, "ms", 0, 30000)));
        if (req.get_param_value("blank") == "1") {
            htmlAnswer(res, 200, "Blank", "");
        } else {
            htmlAnswer(res, 200, "Slow page", "<h1>Slow page</h1>");
        }
        return true;
    }
    if (read && path == "/test/links") {
        // One link of each kind the view must sort: its own host, another host, mail, a file.
        const std::string other = req.get_param_value("other");
        // Without an "other" parameter that link has an empty href.
        htmlAnswer(res, 200, "Links",
                   "<h1>Links</h1><a id=\"same\" href=\"/privacy\">same</a> "
                   "<a id=\"other\" href=\"" +
                       htmlEscaped(other) +
                       "\">other</a> <a id=\"mail\" href=\"mailto:help@nimbra-vpn.eu\">mail</a> "
                       "<a id=\"file\" href=\"file:///etc/hostname\">file</a> "
                       "<a id=\"blank\" target=\"_blank\" href=\"/privacy\">new window</a>");
        return true;
    }
    // The response is still untouched here, so the caller can go on to another handler.
    return false;
}

// The id is escaped once and then used in the title, the heading and the form's action.
std::string gatewayPage(std::string_view invoiceId) {
    const std::string id = htmlEscaped(invoiceId);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pay invoice " + id +
           "</title></head><body><h1>Invoice " + id +
           "</h1><form id=\"pay\" method=\"post\" action=\"/pay/" + id +
           "\"><button id=\"confirm\" type=\"submit\">Pay</button></form></body></html>\n";
}

// Both outcomes use the same "result" element, so a test finds it by id and tells them apart by
// its text.
std::string gatewayPaidPage(std::string_view invoiceId, bool paid) {
    const std::string id = htmlEscaped(invoiceId);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Invoice " + id +
           "</title></head><body><h1 id=\"result\">" +
           (paid ? "Payment received" : "This invoice cannot be paid") + "</h1></body></html>\n";
}

}  // namespace nimbra::devservice
