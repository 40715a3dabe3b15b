#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nimbra::test {

// The words a systemd unit file gives `key`, as systemd reads them: assignments add up, an empty
// one clears what came before. No quoting, specifiers or continuation lines: our units use none.
inline std::vector<std::string> unitWords(const std::filesystem::path& unit,
                                          const std::string& key) {
    std::vector<std::string> words;
    std::ifstream in(unit);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::istringstream value(line.substr(key.size() + 1));
        std::vector<std::string> these;
        for (std::string word; value >> word;) these.push_back(word);
        if (these.empty()) words.clear();
        words.insert(words.end(), these.begin(), these.end());
    }
    return words;
}

}  // namespace nimbra::test
