#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace nimbra::test {

// A JSON fixture of tests/fixtures/models.
inline nlohmann::json modelFixture(const std::string& name) {
    const std::string path = std::string(NIMBRA_FIXTURES_DIR) + "/models/" + name;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("missing fixture " + path);
    }
    return nlohmann::json::parse(in);
}

} // namespace nimbra::test
