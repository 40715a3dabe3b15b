/*
 * Converts the split-tunnel setting to and from JSON, with the mode written as a word. Decoding
 * goes from the outer record through decodeMode() to the apps, and encoding writes the same keys
 * back, so both directions must change together.
 */
#include "App/Data/Models/SplitTunnel.hpp"

namespace nimbra::data {

SplitTunnel::App SplitTunnel::App::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The values are matched by position, so they must keep the order path, name, desktopId.
    return App{
        decodeRequired<std::string>(o, "path"), decodeRequired<std::string>(o, "name"),
        decodeOptional<std::string>(o, "bundleId"),  // desktopId
    };
}

Json SplitTunnel::App::encode() const {
    Json out = Json::object();
    encodeRequired(out, "path", path);
    encodeRequired(out, "name", name);
    encodeOptional(out, "bundleId", desktopId);
    return out;
}

SplitTunnel::Mode SplitTunnel::decodeMode(const Json& value) {
    const std::string text = decodeText(value);
    if (text == "exclude") {
        return Mode::exclude;
    }
    if (text == "include") {
        return Mode::include;
    }
    // An unknown word is an error and not a default, because guessing could turn the app list into
    // its opposite.
    throw DecodeError(DecodeError::Kind::dataCorrupted, "unknown mode " + text);
}

const char* SplitTunnel::modeText(Mode mode) {
    // A new mode needs a case here and in decodeMode(); without one it would be stored as
    // "exclude".
    return mode == Mode::include ? "include" : "exclude";
}

SplitTunnel SplitTunnel::decode(const Json& json) {
    const Json& o = expectObject(json);
    return SplitTunnel{
        decodeRequired<bool>(o, "enabled"),
        decodeRequiredWith(o, "mode", &decodeMode),
        decodeRequired<std::vector<App>>(o, "apps"),
    };
}

Json SplitTunnel::encode() const {
    Json out = Json::object();
    encodeRequired(out, "enabled", enabled);
    encodeRequired(out, "mode", modeText(mode));
    encodeRequired(out, "apps", apps);
    return out;
}

}  // namespace nimbra::data
