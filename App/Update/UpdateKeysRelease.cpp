#include "App/Update/UpdateKeys.hpp"

// What a program that installs updates for users links: the release key alone.
namespace nimbra::update {

const std::vector<PublicKey>& compiledInKeys() {
    static const std::vector<PublicKey> keys{releaseKey()};
    return keys;
}

bool carriesTestKey() {
    return false;
}

}  // namespace nimbra::update
