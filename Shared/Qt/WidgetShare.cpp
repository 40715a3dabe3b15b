/*
 * Stores widget state and commands as JSON under keys of the group defaults, for the processes
 * that share the group folder. The value types convert themselves with encode() and decode(), and
 * decoding throws a DecodeError for a date, id or action that does not pass its check. A command
 * travels from Command::make() through send() to takeCommand(), which removes it and then judges
 * its age by the clock. There is one command key, so a new command replaces one that has not been
 * taken yet.
 */
#include "Shared/Qt/WidgetShare.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <stdexcept>

namespace nimbra::shared {

using data::DecodeError;
using data::Json;

namespace {

// 2001-01-01 00:00:00 UTC.
constexpr core::Clock::TimePoint referenceDate{std::chrono::seconds(978307200)};
// Nanosecond ticks in 64 bits reach about 292 years either side of 1970.
constexpr double maxDateSeconds = 8.0e9;

// Whole seconds and their fraction apart, so that the number is the nearest to the exact time;
// whole seconds are written as integers, so the reference date itself reads 0.
Json encodeDate(core::Clock::TimePoint when) {
    using namespace std::chrono;
    const auto since = when - referenceDate;
    auto whole = duration_cast<seconds>(since);
    // duration_cast cuts towards zero, so before the reference date the whole part is lowered by
    // one to keep the fraction positive: -1.25 s gives -1, then -2 with a fraction of 0.75.
    if (whole > since) whole -= seconds(1);
    const auto fraction = duration_cast<nanoseconds>(since - whole);
    if (fraction.count() == 0) return Json(std::int64_t{whole.count()});
    return data::encodeValue(static_cast<double>(whole.count()) +
                             static_cast<double>(fraction.count()) / 1e9);
}

core::Clock::TimePoint decodeDate(const Json& value) {
    using namespace std::chrono;
    const double number = data::decodeDouble(value);
    // Checked before the conversions below, which would overflow. At the limit the time since 1970
    // is 8.0e9 + 978307200, about 8.98e9 seconds, and 64-bit nanoseconds reach about 9.22e9.
    if (number > maxDateSeconds || number < -maxDateSeconds) {
        throw DecodeError(DecodeError::Kind::dataCorrupted, "date out of range");
    }
    // floor() splits negative numbers just as encodeDate() does: -1.25 becomes -2 and 0.75. A
    // fraction that rounds up to 1000000000 ns carries into the next second in the sum.
    const double whole = std::floor(number);
    const auto fraction = nanoseconds(std::llround((number - whole) * 1e9));
    return referenceDate + duration_cast<core::Clock::TimePoint::duration>(
                               seconds(static_cast<std::int64_t>(whole)) + fraction);
}

std::string decodeUuid(const Json& value) {
    std::string text = data::decodeText(value);
    // The text is only checked, not rewritten, so the id keeps its upper or lower case.
    if (!WidgetShare::isUuid(text)) {
        throw DecodeError(DecodeError::Kind::dataCorrupted, "not a UUID");
    }
    return text;
}

using Action = WidgetShare::Command::Action;
// decodeAction() tries just these, so a new action has to be added here as well as in
// actionName(), or commands carrying it are refused.
constexpr Action kActions[] = {Action::connect, Action::disconnect, Action::switchLocation};

Action decodeAction(const Json& value) {
    const std::string text = data::decodeText(value);
    for (const Action action : kActions) {
        if (text == WidgetShare::actionName(action)) return action;
    }
    throw DecodeError(DecodeError::Kind::dataCorrupted, "unknown action");
}

}  // namespace

// These names are the stored form. Changing one makes a command that was stored under the old name
// fail to decode.
const char* WidgetShare::actionName(Command::Action action) {
    switch (action) {
        case Action::connect:
            return "connect";
        case Action::disconnect:
            return "disconnect";
        case Action::switchLocation:
            return "switchLocation";
    }
    return "connect";
}

// Accepts the 8-4-4-4-12 form in either case, 32 hex digits and 4 hyphens. The version and variant
// digits are not looked at.
bool WidgetShare::isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string WidgetShare::randomId() {
    unsigned char bytes[16];
    // RAND_bytes() reports success only with 1. Without random bytes there is no id, so callers
    // must expect the throw.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    // Version 4, RFC 4122 variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // Fixes the top two bits to 10 and keeps the six random ones below: 0x05 becomes 0x85 and 0xFF
    // becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
        // isUuid() expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0f];
    }
    return out;
}

WidgetShare::Account WidgetShare::Account::decode(const Json& json) {
    const Json& o = data::expectObject(json);
    // The values are matched to the members by position, here and in the other decode() methods.
    // They must follow the order of declaration: two swapped strings would still compile. They are
    // evaluated from top to bottom, so the first bad field decides the error.
    return Account{
        data::decodeRequired<std::string>(o, "planLabel"),
        data::decodeRequired<std::string>(o, "planValue"),
        data::decodeRequired<std::string>(o, "devicesLabel"),
        data::decodeRequired<std::string>(o, "devicesValue"),
        data::decodeRequired<bool>(o, "devicesOverLimit"),
        data::decodeOptional<double>(o, "trafficFraction"),
    };
}

// The field names must stay the same as in decode(), or a stored value no longer reads back.
Json WidgetShare::Account::encode() const {
    Json out = Json::object();
    data::encodeRequired(out, "planLabel", planLabel);
    data::encodeRequired(out, "planValue", planValue);
    data::encodeRequired(out, "devicesLabel", devicesLabel);
    data::encodeRequired(out, "devicesValue", devicesValue);
    data::encodeRequired(out, "devicesOverLimit", devicesOverLimit);
    data::encodeOptional(out, "trafficFraction", trafficFraction);
    return out;
}

WidgetShare::Snapshot WidgetShare::Snapshot::decode(const Json& json) {
    const Json& o = data::expectObject(json);
    return Snapshot{
        data::decodeRequired<bool>(o, "connected"),
        data::decodeOptionalWith(o, "since", &decodeDate),
        data::decodeOptional<std::string>(o, "serverName"),
        data::decodeOptional<std::string>(o, "protocolName"),
        data::decodeRequired<bool>(o, "killSwitch"),
        data::decodeRequired<bool>(o, "autoConnect"),
        data::decodeRequired<bool>(o, "signedIn"),
        data::decodeRequired<std::string>(o, "language"),
        data::decodeOptional<Account>(o, "account"),
    };
}

Json WidgetShare::Snapshot::encode() const {
    Json out = Json::object();
    data::encodeRequired(out, "connected", connected);
    // An absent date leaves the field out. A present one is stored as seconds since the reference
    // date, the form decodeDate() reads.
    if (since) out["since"] = encodeDate(*since);
    data::encodeOptional(out, "serverName", serverName);
    data::encodeOptional(out, "protocolName", protocolName);
    data::encodeRequired(out, "killSwitch", killSwitch);
    data::encodeRequired(out, "autoConnect", autoConnect);
    data::encodeRequired(out, "signedIn", signedIn);
    data::encodeRequired(out, "language", language);
    data::encodeOptional(out, "account", account);
    return out;
}

WidgetShare::Location WidgetShare::Location::decode(const Json& json) {
    const Json& o = data::expectObject(json);
    return Location{
        data::decodeRequired<std::string>(o, "id"),
        data::decodeRequired<std::string>(o, "name"),
        data::decodeOptional<std::string>(o, "protocolName"),
    };
}

Json WidgetShare::Location::encode() const {
    Json out = Json::object();
    data::encodeRequired(out, "id", id);
    data::encodeRequired(out, "name", name);
    data::encodeOptional(out, "protocolName", protocolName);
    return out;
}

WidgetShare::Dns WidgetShare::Dns::decode(const Json& json) {
    const Json& o = data::expectObject(json);
    return Dns{
        data::decodeRequired<std::string>(o, "id"),
        data::decodeRequired<std::string>(o, "title"),
        data::decodeRequired<std::string>(o, "subtitle"),
    };
}

Json WidgetShare::Dns::encode() const {
    Json out = Json::object();
    data::encodeRequired(out, "id", id);
    data::encodeRequired(out, "title", title);
    data::encodeRequired(out, "subtitle", subtitle);
    return out;
}

WidgetShare::Command WidgetShare::Command::make(Action action, const core::Clock& clock) {
    Command out;
    // A new id for each command. The optional parts stay as a fresh Command has them, for the
    // caller to fill in before send().
    out.id = randomId();
    out.issuedAt = clock.now();
    out.action = action;
    return out;
}

WidgetShare::Command WidgetShare::Command::decode(const Json& json) {
    const Json& o = data::expectObject(json);
    // The id, date and action go through checking decoders, so a command that decodes has a
    // well-formed id and a known action.
    return Command{
        data::decodeRequiredWith(o, "id", &decodeUuid),
        data::decodeRequiredWith(o, "issuedAt", &decodeDate),
        data::decodeRequiredWith(o, "action", &decodeAction),
        data::decodeOptional<std::string>(o, "location"),
        data::decodeOptional<bool>(o, "killSwitch"),
        data::decodeOptional<std::string>(o, "dnsId"),
        data::decodeOptional<bool>(o, "portHopping"),
    };
}

Json WidgetShare::Command::encode() const {
    Json out = Json::object();
    data::encodeRequired(out, "id", id);
    out["issuedAt"] = encodeDate(issuedAt);
    data::encodeRequired(out, "action", actionName(action));
    data::encodeOptional(out, "location", location);
    data::encodeOptional(out, "killSwitch", killSwitch);
    data::encodeOptional(out, "dnsId", dnsId);
    data::encodeOptional(out, "portHopping", portHopping);
    return out;
}

// folder_ is copied before defaults_ moves from the parameter. Members are initialised in the
// order of their declaration, so folder_ has to be declared first.
WidgetShare::WidgetShare(GroupFolder folder, const core::Clock& clock)
    : folder_(folder), defaults_(std::move(folder)), clock_(clock) {}

WidgetShare WidgetShare::standard() {
    return WidgetShare(GroupFolder::standard());
}

bool WidgetShare::writeBytes(const std::string& bytes, std::string_view key) const {
    // Refused folders are neither read nor written.
    if (!folder_.open()) return false;
    // Equal bytes are not written again. True therefore means that new content was stored, while
    // false covers both no change and a failure.
    if (defaults_.data(key) == bytes) return false;
    return defaults_.setData(key, bytes);
}

std::optional<WidgetShare::Command> WidgetShare::takeCommand() const {
    auto command = read<Command>(commandKey);
    if (!command) return std::nullopt;
    // Taken before the age is judged, so a stale command does not linger either.
    defaults_.remove(commandKey);
    // The stamp comes from the sender's clock and the age from this one, so a stamp slightly ahead
    // gives a negative age. Ages from -maxCommandSkew up to, but not including, maxCommandAge are
    // accepted.
    const auto age = clock_.now() - command->issuedAt;
    if (age >= maxCommandAge || age < -maxCommandSkew) return std::nullopt;
    return command;
}

bool WidgetShare::send(const Command& command) const {
    const auto bytes = data::encodeJsonText(command);
    // The order matters: a command that cannot be encoded leaves the folder untouched, and the
    // folder is made and checked before the write. Unlike in writeBytes(), equal bytes are written
    // again.
    return bytes && folder_.open() && defaults_.setData(commandKey, *bytes);
}

}  // namespace nimbra::shared
