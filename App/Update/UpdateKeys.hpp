#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace nimbra::update {

using PublicKey = std::array<unsigned char, 32>;

// The Ed25519 public keys a package must be signed with. The program chooses them when it links:
// UpdateKeysRelease.cpp holds the release key alone (what a package ships), and
// UpdateKeysWithTestKey.cpp adds the local service's test key (tests and development builds).
const std::vector<PublicKey>& compiledInKeys();
// Whether this program carries the local service's test key.
bool carriesTestKey();
// The key release packages are signed with.
const PublicKey& releaseKey();

// Whether `signatureBase64` is an Ed25519 signature of `bytes` by one of `keys`. Anything that
// does not decode to exactly 64 bytes is no signature.
bool verifySignature(std::string_view bytes, std::string_view signatureBase64,
                     const std::vector<PublicKey>& keys);

}  // namespace nimbra::update
