#include "App/Data/ClientCountry.hpp"

namespace nimbra::data {

const std::set<std::string, std::less<>>& ClientCountry::chinaTimeZones() {
    static const std::set<std::string, std::less<>> zones{
        "Asia/Shanghai", "Asia/Urumqi", "Asia/Chongqing", "Asia/Harbin", "Asia/Kashgar"};
    return zones;
}

}  // namespace nimbra::data
