/*
 * Learns the outward address of this connection, and a two-letter exit code, from the configured
 * echo services and trace pages. Each question fetches a raw body through fetchBody and reads it
 * with one of two parsers: acceptEchoAnswer for a bare address, traceField for key=value lines.
 * externalIP asks every echo service at once and shares one AddressRace among them, while the
 * trace lookups go page by page until a usable value turns up. Whatever goes wrong on the way, the
 * caller gets an empty optional.
 */
#include <QStringDecoder>

#include "App/Data/Api.hpp"

namespace nimbra::data {

namespace {

// Shared by the entrants and the forwarding callback, so it lives until the last of them lets go.
struct AddressRace {
    std::optional<std::string> winner;
    core::CancelToken losers;
};

std::optional<std::string> utf8Text(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() is lazy: the conversion to QString does the work, so hasError() tells something
    // only after this line.
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

// A fresh session per request: nothing is shared with the backend calls.
QCoro::Task<std::optional<QByteArray>> Api::fetchBody(std::string address,
                                                      core::CancelToken cancel) {
    net::Request request;
    request.url = QUrl(QString::fromStdString(address), QUrl::StrictMode);
    // A bare path can parse as a valid URL without a host, so both tests are needed.
    if (!request.url.isValid() || request.url.host().isEmpty()) co_return std::nullopt;
    auto sending = send(net::Session::direct(services_.clock, net::timeouts::externalAddress),
                        std::move(request), cancel);
    const net::Result result = co_await sending;
    if (!result || result.response().status != 200) co_return std::nullopt;
    co_return result.response().body;
}

QCoro::Task<std::optional<std::string>> Api::fetchIP(std::string address,
                                                     core::CancelToken cancel) {
    auto fetching = fetchBody(std::move(address), std::move(cancel));
    const auto body = co_await fetching;
    if (!body) co_return std::nullopt;
    co_return acceptEchoAnswer(*body);
}

// key is a string of its own because traceField reads it after the wait, when a view might dangle.
QCoro::Task<std::optional<std::string>> Api::fetchTraceField(std::string address, std::string key,
                                                             core::CancelToken cancel) {
    auto fetching = fetchBody(std::move(address), std::move(cancel));
    const auto body = co_await fetching;
    if (!body) co_return std::nullopt;
    co_return traceField(*body, key);
}

namespace {

QCoro::Task<> enterAddressRace(std::shared_ptr<AddressRace> race,
                               QCoro::Task<std::optional<std::string>> asking) {
    auto answer = co_await asking;
    // No suspension lies between this test and the store, so a later good answer finds winner set
    // and is dropped. An empty answer cancels nobody.
    if (answer && !race->winner) {
        race->winner = std::move(answer);
        race->losers.cancel();
    }
}

}  // namespace

QCoro::Task<std::optional<std::string>> Api::externalIP(core::CancelToken cancel) {
    const auto race = std::make_shared<AddressRace>();
    const auto forward = cancel.onCancel([race] { race->losers.cancel(); });
    std::vector<QCoro::Task<>> entrants;
    for (const std::string& address : services_.addresses.ipEchoServices) {
        // QCoro tasks start when called, so the requests overlap and the wait below lasts as long
        // as the slowest, not the sum.
        entrants.push_back(enterAddressRace(race, fetchIP(address, race->losers)));
    }
    // The first good answer cancelled the rest; each has ended before the winner is handed on.
    for (auto& entrant : entrants) co_await entrant;
    // An answer that came before the caller's cancellation is dropped too.
    if (cancel.isCancelled()) co_return std::nullopt;
    co_return race->winner;
}

QCoro::Task<std::optional<std::string>> Api::externalIPNoDNS(core::CancelToken cancel) {
    for (const std::string& page : services_.addresses.tracePages) {
        auto fetching = fetchTraceField(page, "ip", cancel);
        if (auto ip = co_await fetching) co_return ip;
        if (cancel.isCancelled()) break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> Api::exitCountryCode(core::CancelToken cancel) {
    for (const std::string& page : services_.addresses.tracePages) {
        auto fetching = fetchTraceField(page, "loc", cancel);
        const auto code = co_await fetching;
        // "DE" is returned; "DEU" or "XX" sends the search on to the next page.
        if (code && QString::fromStdString(*code).size() == 2 && *code != "XX") co_return code;
        if (cancel.isCancelled()) break;
    }
    co_return std::nullopt;
}

std::optional<std::string> Api::acceptEchoAnswer(const QByteArray& body) {
    const auto text = utf8Text(body);
    if (!text) return std::nullopt;
    const QString trimmed = QString::fromStdString(*text).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 45) return std::nullopt;
    // A filter on characters, not a parse of the address: an HTML page fails at its first '<'.
    static const QString allowed = QStringLiteral("0123456789abcdefABCDEF.:");
    for (const QChar c : trimmed) {
        if (!allowed.contains(c)) return std::nullopt;
    }
    return trimmed.toStdString();
}

std::optional<std::string> Api::traceField(const QByteArray& body, std::string_view key) {
    const auto text = utf8Text(body);
    if (!text) return std::nullopt;
    // The "=" keeps the key "ip" from matching a line such as "ipv=6".
    const std::string prefix = std::string(key) + "=";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // With key "loc" and body "a=1\nloc= DE ", the first pass finds end 3 and leaves "loc= DE
        // "; the second finds no newline and empties rest, which ends the loop. The value " DE "
        // then has first 1 and last 2, so two characters, "DE", are kept.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with(prefix)) continue;
        std::string_view value = line.substr(prefix.size());
        const auto first = value.find_first_not_of(" \t");
        // The first matching line decides: a blank value ends the search, even if the key comes
        // again further down.
        if (first == std::string_view::npos) return std::nullopt;
        value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace nimbra::data
