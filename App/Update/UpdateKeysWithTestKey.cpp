#include "App/Update/UpdateKeys.hpp"

// Linked by tests and development builds only: the local service signs its packages with this
// key, and its private half is in this repository, so a package built with it would install
// updates anyone can sign.
namespace nimbra::update {

namespace {

// The public half of tools/nimbra-devservice/data/updates/test-signing-key.pem. Kept as one
// object in the program's data (not folded into code), so the package build's byte scan finds it.
[[gnu::used]] const PublicKey kLocalServiceTestKey{
    0x3e, 0x8c, 0x5b, 0x90, 0xff, 0x8e, 0xd4, 0x59, 0xed, 0xd6, 0x30, 0x9c, 0x70, 0x1a, 0x99, 0x89,
    0x78, 0xde, 0xcd, 0xa7, 0xc1, 0xbf, 0x3d, 0x6a, 0x54, 0x14, 0x73, 0x9e, 0xf6, 0xc0, 0x8f, 0x59};

}  // namespace

const std::vector<PublicKey>& compiledInKeys() {
    static const std::vector<PublicKey> keys{releaseKey(), kLocalServiceTestKey};
    return keys;
}

bool carriesTestKey() {
    return true;
}

}  // namespace nimbra::update
