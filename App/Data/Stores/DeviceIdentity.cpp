/*
 * Gives this computer one lasting identifier. The stored value comes first, then one hashed from
 * the machine id file, then a random UUID, and whichever is made is stored for later calls.
 */
#include "App/Data/Stores/DeviceIdentity.hpp"

#include <fstream>

#include <QUuid>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/Digest.hpp"

namespace nimbra::data {

DeviceIdentity::DeviceIdentity(KeyValueStore& defaults, std::filesystem::path machineIdFile)
    : defaults_(defaults), machineIdFile_(std::move(machineIdFile)) {}

std::string DeviceIdentity::id() const {
    if (auto stored = defaults_.string(storeKey)) return *stored;
    std::string result;
    if (auto stable = stableId()) {
        result = std::move(*stable);
    } else {
        result = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    }
    defaults_.setString(storeKey, result);
    return result;
}

std::optional<std::string> DeviceIdentity::stableId() const {
    std::ifstream in(machineIdFile_);
    std::string machineId;
    if (!in || !std::getline(in, machineId)) return std::nullopt;
    // getline already removed the newline; a trailing blank or carriage return left in place would
    // change the hash.
    while (!machineId.empty() &&
           (machineId.back() == ' ' || machineId.back() == '\r' || machineId.back() == '\t'))
        machineId.pop_back();
    if (machineId.empty()) return std::nullopt;

    // Sixteen bytes of the hash give 32 digits, cut 8-4-4-4-12 into the same shape as the random
    // UUID.
    const std::string digits = Digest::hex(Digest::sha256("nimbra-vpn:" + machineId).substr(0, 16));
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20, 12);
}

}  // namespace nimbra::data
