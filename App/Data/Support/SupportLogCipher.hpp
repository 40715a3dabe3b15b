#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Base/Expected.hpp"

namespace nimbra::data {

// Seals the plain text of a support log so that only the service's support can read it: scrubbed,
// raw DEFLATE, X25519 to a recipient key with a fresh ephemeral key, HKDF-SHA256, AES-256-GCM,
// then Base64 between marker lines. The container is read by the support side's own tool, so its
// bytes are fixed:
//   "NBLOG" 01 <key id> | ephemeral public key (32) | nonce (12) | ciphertext | tag (16)
// The first 7 bytes are the header, authenticated as additional data. Stateless; any thread.
class SupportLogCipher {
public:
    struct PublicKey {
        std::uint8_t id = 0;
        std::string raw;  // X25519 public key, 32 bytes
    };

    struct Failure {
        enum class Kind {
            compression,   // the encoder produced nothing
            badKey,        // the recipient key is not an X25519 public key
            cryptography,  // OpenSSL failed; `detail` holds its reason
        };
        Kind kind;
        std::string detail;
        // Failures are told apart by kind alone.
        friend bool operator==(const Failure& a, const Failure& b) { return a.kind == b.kind; }
    };

    static constexpr std::string_view magic = "NBLOG";
    static constexpr std::uint8_t formatVersion = 1;
    static constexpr std::size_t headerSize = 7;
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t lineLength = 76;
    static constexpr std::string_view beginMarker = "-----BEGIN NIMBRA SUPPORT LOG-----";
    static constexpr std::string_view endMarker = "-----END NIMBRA SUPPORT LOG-----";

    // The built-in recipient: id 1 and the key of the build setting NIMBRA_SUPPORT_LOG_KEY.
    static const PublicKey& production();
    // The HKDF context: "nimbra-support-log v1".
    static std::string_view info();

    // UUIDs and e-mail addresses replaced, then every line through the shared log scrub's labels
    // (addresses, host names, URLs, user names in home paths, Wi-Fi and hardware names), since the
    // support log promises none of them. Empty when a pattern could not be used: nothing leaves
    // unscrubbed.
    static std::string scrub(std::string_view text);
    // Raw DEFLATE (no header, no checksum) in one call; an empty input gives the empty final
    // block 03 00. Absent when the encoder produced nothing.
    static std::optional<std::string> deflate(std::string_view data);
    // Compresses and seals the bytes into the container above.
    static Expected<std::string, Failure> seal(std::string_view data, const PublicKey& key);
    // The text's UTF-8 bytes sealed and armoured: the begin marker, the Base64 container in lines
    // of 76 characters, the end marker, with no line feed after it.
    static Expected<std::string, Failure> armored(std::string_view text, const PublicKey& key);

    // A recipient from its standard, padded Base64 text; badKey when the text is not Base64. The
    // key's length is checked by seal().
    static Expected<PublicKey, Failure> publicKey(std::string_view base64, std::uint8_t id);
};

}  // namespace nimbra::data
