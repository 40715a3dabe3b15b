#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::test {

// Writes a present optional into a test view; absent members leave no key.
template <class T, class F = std::identity>
void putPresent(nlohmann::json& out, const char* key, const std::optional<T>& value, F view = {}) {
    if (value) {
        out[key] = view(*value);
    }
}

// Runs a table of decoding cases: {"why", "in", "out"} compares view(decoded) with "out";
// {"why", "in", "error": path} expects a DecodeError (its path when the text is not empty).
template <class T, class View>
void runDecodeCases(const nlohmann::json& cases, View view) {
    ASSERT_TRUE(cases.is_array() && !cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value("why", c.dump()));
        if (c.contains("error")) {
            try {
                T::decode(c["in"]);
                ADD_FAILURE() << "decoded";
            } catch (const data::DecodeError& e) {
                const auto path = c["error"].get<std::string>();
                if (!path.empty()) {
                    EXPECT_EQ(e.path(), path) << e.what();
                }
            }
            continue;
        }
        try {
            const T record = T::decode(c["in"]);
            EXPECT_EQ(view(record), c["out"]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "did not decode: " << e.what();
        }
    }
}

// For stored records: "out" is the encoded form, and that form decodes to an equal record.
template <class T>
void runStoredCases(const nlohmann::json& cases) {
    runDecodeCases<T>(cases, [](const T& record) {
        const nlohmann::json encoded = record.encode();
        EXPECT_EQ(T::decode(encoded), record) << encoded.dump();
        // Survives the trip through text too, as the caches store it.
        EXPECT_EQ(T::decode(nlohmann::json::parse(encoded.dump())), record);
        return encoded;
    });
}

}  // namespace nimbra::test
