#pragma once

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::test {

// A JSON fixture of tests/fixtures/models. Keep the document in a local before iterating one of
// its members: in `for (c : modelFixture("x.json")["key"])` the document is destroyed before the
// loop runs (C++20 extends the life of the range only, not of what it refers into).
inline nlohmann::json modelFixture(const std::string& name) {
    const std::string path = std::string(NIMBRA_FIXTURES_DIR) + "/models/" + name;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("missing fixture " + path);
    }
    return nlohmann::json::parse(in);
}

inline const char* kindName(data::DecodeError::Kind kind) {
    switch (kind) {
        case data::DecodeError::Kind::keyNotFound:
            return "keyNotFound";
        case data::DecodeError::Kind::valueNotFound:
            return "valueNotFound";
        case data::DecodeError::Kind::typeMismatch:
            return "typeMismatch";
        case data::DecodeError::Kind::dataCorrupted:
            return "dataCorrupted";
    }
    return "?";
}

// Expects decode(json) to fail with the error kind named by the fixture case's "error".
template <class F>
void expectDecodeError(F&& decode, const nlohmann::json& fixtureCase) {
    try {
        decode(fixtureCase["in"]);
        ADD_FAILURE() << "decoded";
    } catch (const data::DecodeError& e) {
        EXPECT_STREQ(kindName(e.kind()), fixtureCase["error"].get<std::string>().c_str())
            << e.what();
    }
}

// An optional text from a fixture value (null for absent).
inline std::optional<std::string> optionalText(const nlohmann::json& value) {
    return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

}  // namespace nimbra::test
