/*
 * Decodes the list of offered languages and a downloaded pack, tolerating malformed optional
 * parts. The code is the one required member of both an item and a pack; the others become absent
 * or take a default. The size and key limits of the header are not applied during decoding.
 */
#include "App/Data/Models/LanguagePack.hpp"

namespace nimbra::data {
namespace {

// A text as it stands, or an integer in decimal; anything else gives the fallback.
std::string versionText(const Json& object, std::string_view key, const char* fallback) {
    if (auto text = decodeAbsentWhenMalformed<std::string>(object, key)) {
        return *text;
    }
    // Tried only when the member is not a text: 7 becomes "7", while "7" was already returned
    // above.
    if (auto number = decodeAbsentWhenMalformed<std::int64_t>(object, key)) {
        return std::to_string(*number);
    }
    return fallback;
}

}  // namespace

AppLanguageItem AppLanguageItem::decode(const Json& json) {
    const Json& o = expectObject(json);
    std::string code = decodeRequired<std::string>(o, "code");
    // The code is copied as the fallback name here, before it is moved into the item.
    std::string name = decodeDefaultWhenMalformed<std::string>(o, "name", code);
    return AppLanguageItem{
        std::move(code),
        std::move(name),
        decodeAbsentWhenMalformed<bool>(o, "rtl"),
        versionText(o, "version", "0"),
        decodeAbsentWhenMalformed<std::int64_t>(o, "size"),
        decodeAbsentWhenMalformed<std::string>(o, "min_app_version"),
    };
}

AppLanguagesResponse AppLanguagesResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    const Json* list = detail::member(o, "languages");
    // A reply without a languages array counts as an empty list, not as an error.
    if (list == nullptr || !list->is_array()) {
        return {};
    }
    return AppLanguagesResponse{decodeLossyList<AppLanguageItem>(*list)};
}

LanguagePackPayload LanguagePackPayload::decode(const Json& json) {
    const Json& o = expectObject(json);
    using Plurals = std::map<std::string, std::map<std::string, std::string>>;
    return LanguagePackPayload{
        decodeRequired<std::string>(o, "code"),
        versionText(o, "version", ""),
        decodeDefaultWhenMalformed<std::map<std::string, std::string>>(o, "strings", {}),
        decodeDefaultWhenMalformed<Plurals>(o, "plurals", {}),
    };
}

}  // namespace nimbra::data
