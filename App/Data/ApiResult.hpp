#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// What a backend or account-site operation failed with: a code of the client's own (no message)
// or the code and message of the server's error body.
struct ApiError {
    std::string code;
    std::optional<std::string> message;

    // The client's own codes.
    static constexpr std::string_view tokenInvalid = "token_invalid";
    static constexpr std::string_view upgradeRequired = "upgrade_required";
    static constexpr std::string_view serverError = "server_error";
    static constexpr std::string_view badResponse = "bad_response";
    // Every route failed, the fail-over kept the base in use, or a request that may have been
    // acted on lost its answer (it is never sent again; re-read the state).
    static constexpr std::string_view network = "network";
    static constexpr std::string_view validationError = "validation_error";
    // Failed before anything was sent: a body that does not serialise, an address that does not
    // form, an id that cannot be a path segment.
    static constexpr std::string_view invalidRequest = "invalid_request";
    // Credentials would have gone to an address other than https or loopback http.
    static constexpr std::string_view insecureRequest = "insecure_request";

    static ApiError of(std::string_view code) { return ApiError{std::string(code), std::nullopt}; }
    bool is(std::string_view other) const { return code == other; }
    bool operator==(const ApiError&) const = default;
};

// The caller's own cancel token fired: not an error of the service.
struct ApiCancelled {
    bool operator==(const ApiCancelled&) const = default;
};

// The outcome of an operation: its value, an ApiError, or the caller's cancellation. Nothing
// is thrown across the client's public interface.
template <class T>
class ApiResult {
public:
    using Value = T;

    // A failure without a code, for places that need a value before the outcome is known.
    ApiResult() : state_(std::in_place_index<1>, ApiError{}) {}
    ApiResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ApiResult(ApiError error) : state_(std::in_place_index<1>, std::move(error)) {}
    ApiResult(ApiCancelled cancelled) : state_(std::in_place_index<2>, cancelled) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    bool failed() const { return state_.index() == 1; }
    bool cancelled() const { return state_.index() == 2; }

    // Only when ok().
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // Only when failed().
    const ApiError& error() const { return std::get<1>(state_); }
    // The code when failed(); empty otherwise.
    std::string errorCode() const { return failed() ? error().code : std::string(); }

    // The value turned by `f`, or this result's failure carried over.
    template <class F>
    auto map(F&& f) && -> ApiResult<std::invoke_result_t<F, T&&>> {
        using U = std::invoke_result_t<F, T&&>;
        if (ok()) return ApiResult<U>(std::forward<F>(f)(std::get<0>(std::move(state_))));
        return failure<U>();
    }

    // This result's error or cancellation as a result of another type. Not when ok().
    template <class U>
    ApiResult<U> failure() const {
        if (cancelled()) return ApiResult<U>(ApiCancelled{});
        return ApiResult<U>(error());
    }

private:
    std::variant<T, ApiError, ApiCancelled> state_;
};

// Turns an answer's JSON into the operation's record; throws (DecodeError, a JSON error or any
// std::exception) when it does not fit. The records' own `T::decode` is the usual one.
template <class T>
using ApiDecoder = std::function<T(const Json&)>;

// One request of an operation, the same for every attempt the routing makes.
//
// The headers, in this order: "Accept" "application/json"; "Authorization" "Bearer <token>" with
// a token (an empty one too); "X-Nimbra-Site" with a site; "X-Nimbra-Via" (the host of the
// route's current direct base, or "<request host>; service" through the service tunnel);
// "X-Nimbra-Platform" "macos" when `platform`; "X-Nimbra-App-Version"; "X-Nimbra-App-Channel"
// "site/manual"; "X-Nimbra-Os-Version"; "Content-Type" with a body ("application/json" or
// "application/x-www-form-urlencoded").
struct ApiRequest {
    // "GET", "HEAD", "POST" or "DELETE". Only GET and HEAD are resent after an answer may have
    // been lost; the others only when they provably never reached the service.
    QByteArray method = "GET";
    // Appended to the route's base as it is: "/balance" below ".../v1", "/oauth/token" below a
    // site base. Ids inside it must already be one segment each (Api::pathSegment).
    std::string path{};
    // In this order; no "?" when empty. Names and values are percent-encoded here.
    std::vector<std::pair<std::string, std::string>> query{};
    std::optional<std::string> token{};
    std::optional<std::string> site{};
    // At most one of the two bodies. The JSON body must be an object; one that does not
    // serialise (invalid UTF-8 in a text) fails the call before anything is sent.
    std::optional<Json> json{};
    // Form fields in this order; "+", "&", "=" and the rest percent-encoded.
    std::optional<std::vector<std::pair<std::string, std::string>>> form{};
    bool platform = true;
    // A larger body is refused as "bad_response" while it arrives; 0: the JSON cap of every
    // answer (net::bodyCaps::json).
    std::size_t maxBody = 0;
};

}  // namespace nimbra::data
