#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::test {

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

// For decode-only records: "out" is the record's describe(), its members by name. Keep one case
// per record whose values all differ, so a key read into the wrong member changes the output.
template <class T>
void runDescribedCases(const nlohmann::json& cases) {
    runDecodeCases<T>(cases, [](const T& record) { return record.describe(); });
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
