#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace nimbra::update {

using PublicKey = std::array<unsigned char, 32>;

// The Ed25519 public keys a package must be signed with, compiled into the application: the
// release key, and in development, CI and sanitizer builds (NIMBRA_UPDATE_TEST_KEY) also the local
// service's test key. A packaging build never carries the test key.
const std::vector<PublicKey>& compiledInKeys();
// Whether this build carries the local service's test key.
bool carriesTestKey();

// Whether `signatureBase64` is an Ed25519 signature of `bytes` by one of `keys`. Anything that
// does not decode to exactly 64 bytes is no signature.
bool verifySignature(std::string_view bytes, std::string_view signatureBase64,
                     const std::vector<PublicKey>& keys);

}  // namespace nimbra::update
