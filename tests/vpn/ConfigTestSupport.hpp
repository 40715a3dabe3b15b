/*
 * Loads a JSON fixture from the vpn fixtures folder; a file that cannot be opened gives empty
 * text, which makes parsing throw.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace nimbra::vpn::test {

inline nlohmann::json fixture(const std::string& relative) {
    std::ifstream in(std::string(NIMBRA_FIXTURES_DIR) + "/vpn/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

}  // namespace nimbra::vpn::test
