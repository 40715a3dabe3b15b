/*
 * Makes the secrets of one OAuth attempt and the address that opens its authorisation page.
 * newPkce() draws the verifier and state and derives the challenge; authorizeURL() sends only the
 * challenge and the state, so the verifier stays in the request until its holder needs it.
 */
#include "App/Data/Crypto/Pkce.hpp"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// Swaps the two base64 characters with a meaning in URLs and drops the padding, so the result
// needs no percent-encoding in a query.
std::string base64Url(std::string_view bytes) {
    std::string text = base64Encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    std::erase(text, '=');
    return text;
}

// Everything but RFC 3986's unreserved characters: a "+" left as it is reads as a space to
// a form decoder, and "&", "=" or "#" in an e-mail would end its value.
std::string queryEncoded(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Without the unsigned type, bytes from 0x80 up could be negative and index outside the
        // hex table. "@" (0x40) becomes "%40", and "é" in UTF-8 becomes "%C3%A9".
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                                (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' ||
                                u == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

}  // namespace

std::string randomURLSafe(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes, 0);
    if (bytes > 0 && RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
        // A zero-filled verifier or state would be guessable.
        throw std::runtime_error("the secure random generator failed");
    }
    return base64Url(std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes));
}

std::string pkceChallenge(std::string_view verifier) {
    // 32 digest bytes make 44 base64 characters, the last a "=", hence 43 after base64Url().
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkceRequest newPkce(const SiteConfig& site) {
    // 48 is a multiple of 3, so the 64 characters carry no padding; RFC 7636 allows 43 to 128. The
    // challenge must be computed before the verifier is moved into the request.
    std::string verifier = randomURLSafe(48);
    std::string challenge = pkceChallenge(verifier);
    std::string state = randomURLSafe(16);
    return PkceRequest{std::move(verifier), std::move(challenge), std::move(state), site};
}

std::string authorizeURL(const PkceRequest& request, std::string_view base,
                         std::optional<std::string> email) {
    std::string url(base);
    url += "/oauth/authorize";
    // The items replace any query or fragment the text had.
    if (const auto cut = url.find_first_of("?#"); cut != std::string::npos) url.erase(cut);

    // The views borrow from the request, the literals and the by-value email, which all outlive
    // the loop below.
    std::vector<std::pair<std::string_view, std::string_view>> items{
        {"client_id", request.site.oauthClientId},
        {"redirect_uri", request.site.oauthRedirectURI},
        {"response_type", "code"},
        {"scope", "profile"},
        {"state", request.state},
        {"code_challenge", request.challenge},
        {"code_challenge_method", "S256"},
        {"embed", "1"},
    };
    if (email && !email->empty()) items.emplace_back("email", *email);

    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += name;
        url += '=';
        url += queryEncoded(value);
        separator = '&';
    }
    return url;
}

}  // namespace nimbra::data
