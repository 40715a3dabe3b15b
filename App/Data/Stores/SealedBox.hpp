#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// AES-256-GCM in combined form: 12-byte nonce, ciphertext, 16-byte tag; no associated data.
namespace SealedBox {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

// Absent when the key is not 32 bytes or the cipher fails. A fresh random nonce every call.
std::optional<std::string> seal(std::string_view key, std::string_view plaintext);
// The same under the given 12-byte nonce; for seal() and known-answer tests only, since a nonce
// must never be used twice under one key.
std::optional<std::string> sealWithNonce(std::string_view key, std::string_view nonce,
                                         std::string_view plaintext);
// Absent for a box shorter than nonce and tag, a wrong key or any changed byte.
std::optional<std::string> open(std::string_view key, std::string_view box);

// Bytes from the system's cryptographic random source; absent when it fails.
std::optional<std::string> randomBytes(std::size_t count);

}  // namespace SealedBox

}  // namespace nimbra::data
