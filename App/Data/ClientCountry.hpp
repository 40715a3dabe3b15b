#pragma once

#include <set>
#include <string>

namespace nimbra::data {

// The client's country, for choosing and ordering the service tunnel's variants.
class ClientCountry {
public:
    // Time-zone identifiers that mean the client is in China (exact, case-sensitive match).
    static const std::set<std::string, std::less<>>& chinaTimeZones();
};

}  // namespace nimbra::data
