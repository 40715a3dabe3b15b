/*
 * Scrubs log text and seals it to a recipient's public key. The armoured form is the outer layer:
 * it calls the seal, which compresses the data, agrees on a secret using a one-time key pair,
 * derives the AES key from it and builds the container. Scrubbing is a separate entry point, so
 * text must be scrubbed before it is handed over for sealing. Each step reports failure through
 * its return value, and the first failure ends the seal without partial output.
 */
#include "App/Data/Support/SupportLogCipher.hpp"

#include "Shared/Base/IcuRegex.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "Shared/Base/LogScrub.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <climits>
#include <memory>

#ifndef NIMBRA_SUPPORT_LOG_KEY
#error "NIMBRA_SUPPORT_LOG_KEY must name the Base64 public key support logs are sealed to"
#endif

namespace nimbra::data {

namespace {

using Kind = SupportLogCipher::Failure::Kind;
using SealKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using SealKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using SealCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using SealKdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
using SealKdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

const unsigned char* sealInput(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* sealOutput(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// OpenSSL's reason for the failed step, taken off its error queue.
SupportLogCipher::Failure cryptographyFailure(std::string_view step) {
    std::string detail(step);
    // Takes the oldest queued error, which is the one nearest the cause. The queue belongs to the
    // thread, so the rest is cleared below to keep it out of a later failure's reason.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        detail += ": ";
        detail += reason;
    }
    ERR_clear_error();
    return {Kind::cryptography, std::move(detail)};
}

// Wipes a secret when it goes out of scope, whichever way the seal ends.
struct WipedOnExit {
    // Holds a reference, so it must be declared after the string it wipes: locals are destroyed in
    // reverse order, and the bytes are cleared before the string frees them.
    std::string& secret;
    ~WipedOnExit() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

struct SupportScrubPatterns {
    shared::IcuRegex uuid{
        R"(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)"};
    // Starts only where a run of name characters starts: the same matches, but a long run
    // without "@" is tried once, not again from each of its characters.
    shared::IcuRegex email{
        R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"};
};

const SupportScrubPatterns& supportScrubPatterns() {
    // Never freed: threads keep matchers that point at the compiled patterns.
    static const SupportScrubPatterns* const instance = new SupportScrubPatterns();
    return *instance;
}

std::optional<std::string> hkdfSha256(std::string_view secret, std::string_view salt,
                                      std::string_view info, std::size_t size) {
    SealKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    // A failed fetch leaves no KDF, and the null context then covers both failures with one check.
    SealKdfContext ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, &EVP_KDF_CTX_free);
    if (!ctx) {
        return std::nullopt;
    }
    char digest[] = "SHA256";
    // The parameters only point at the caller's buffers and at the local digest name, so all of
    // these must stay alive until the derive call returns. A length of 0 for the digest makes
    // OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(size, '\0');
    if (EVP_KDF_derive(ctx.get(), sealOutput(out), out.size(), params) != 1) {
        return std::nullopt;
    }
    return out;
}

// AES-256-GCM: ciphertext followed by the 16-byte tag.
std::optional<std::string> aesGcmSeal(std::string_view key, std::string_view nonce,
                                      std::string_view aad, std::string_view plain) {
    SealCipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // OpenSSL takes the length as an int, so larger input is refused before the casts below could
    // cut it.
    if (!ctx || plain.size() > INT_MAX) {
        return std::nullopt;
    }
    std::string out(plain.size() + SupportLogCipher::tagSize, '\0');
    unsigned char* const cipher = sealOutput(out);
    int written = 0;
    int ignored = 0;
    // The order is fixed by OpenSSL: cipher first, then nonce length, then key and nonce. The
    // additional data goes in with no output buffer and before any plain text. The tag can be read
    // only after the final call, which adds no bytes in GCM, so the tag starts right at the plain
    // text's length.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, sealInput(key), sealInput(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, sealInput(aad),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &written, sealInput(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + written, &ignored) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                            static_cast<int>(SupportLogCipher::tagSize),
                            cipher + plain.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

const SupportLogCipher::PublicKey& SupportLogCipher::production() {
    // A setting that is not Base64 leaves the key empty, which every seal refuses as badKey.
    static const PublicKey key{1, base64Decode(NIMBRA_SUPPORT_LOG_KEY).value_or(std::string())};
    return key;
}

std::string_view SupportLogCipher::info() {
    return "nimbra-support-log v1";
}

std::string SupportLogCipher::scrub(std::string_view text) {
    const SupportScrubPatterns& patterns = supportScrubPatterns();
    // An absent result from the first pattern skips the second, so a single check below catches a
    // failure of either.
    const std::optional<icu::UnicodeString> noUuids =
        patterns.uuid.replaceAll(shared::toUnicode(text), icu::UnicodeString(u"<uuid>"));
    const std::optional<icu::UnicodeString> noEmails =
        noUuids ? patterns.email.replaceAll(*noUuids, icu::UnicodeString(u"<email>"))
                : std::nullopt;
    if (!noEmails) {
        return {};
    }
    // The shared rules are written for one line at a time (a Wi-Fi name runs to the end of its
    // line), so each line goes through them on its own.
    const std::string identified = shared::toUtf8(*noEmails);
    std::string out;
    out.reserve(identified.size());
    std::size_t begin = 0;
    // Splits on line feeds and puts each one back, so the line structure is preserved. For "a\n"
    // the first pass yields "a" and the feed, the second finds an empty last line and stops.
    while (true) {
        const std::size_t end = identified.find('\n', begin);
        const std::string_view line =
            std::string_view(identified)
                .substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // Blank lines bypass the labels, since an empty result is read as a failure and would
        // discard the whole text.
        if (!line.empty()) {
            // Labels never empty a line; an empty result means a pattern failed.
            std::string labelled = shared::LogScrub::labels(line);
            if (labelled.empty()) {
                return {};
            }
            out += labelled;
        }
        if (end == std::string::npos) {
            break;
        }
        out += '\n';
        begin = end + 1;
    }
    return out;
}

std::optional<std::string> SupportLogCipher::deflate(std::string_view data) {
    if (data.empty()) {
        // The explicit length keeps the second byte, which is a zero and would otherwise end the
        // string.
        return std::string("\x03\x00", 2);
    }
    // Leaves room for data that does not shrink: 8000 input bytes get 8000 + 1000 + 4096 = 13096
    // bytes of output space.
    const std::size_t capacity = data.size() + data.size() / 8 + 4096;
    // One call of the encoder counts its buffers in 32 bits.
    if (capacity > UINT_MAX) {
        return std::nullopt;
    }
    z_stream stream{};
    // Negative window bits select raw DEFLATE with a 32 KB window; a positive value would add the
    // zlib header and checksum. The zeroed stream above makes zlib use its default allocator.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::nullopt;
    }
    std::string out(capacity, '\0');
    stream.next_in = const_cast<Bytef*>(sealInput(data));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = sealOutput(out);
    stream.avail_out = static_cast<uInt>(capacity);
    const int status = ::deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    // Anything short of the stream's end (a buffer too small included) gives nothing.
    if (status != Z_STREAM_END || written == 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

Expected<std::string, SupportLogCipher::Failure> SupportLogCipher::seal(std::string_view data,
                                                                        const PublicKey& key) {
    // Compression has to come before encryption, because ciphertext has no patterns left to
    // compress.
    const std::optional<std::string> compressed = deflate(data);
    if (!compressed) {
        return Unexpected{Failure{Kind::compression, {}}};
    }
    // The key's length is checked here: OpenSSL returns null unless it is 32 bytes, so an empty or
    // cut key ends as badKey. The error queue is cleared because that failure carries no detail.
    const SealKey recipient(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, sealInput(key.raw), key.raw.size()),
        &EVP_PKEY_free);
    if (!recipient) {
        ERR_clear_error();
        return Unexpected{Failure{Kind::badKey, {}}};
    }

    // A new pair for each seal. Only the public half goes into the container and the private half
    // is freed on return, so this side cannot derive the secret again later.
    const SealKey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
    if (!ephemeral) {
        return Unexpected{cryptographyFailure("X25519 key generation")};
    }
    std::string ephemeralPublic(keySize, '\0');
    // Passed in as the buffer's capacity and overwritten with the length actually written, which
    // is why it is compared with keySize afterwards.
    std::size_t publicSize = ephemeralPublic.size();
    if (EVP_PKEY_get_raw_public_key(ephemeral.get(), sealOutput(ephemeralPublic), &publicSize) !=
            1 ||
        publicSize != keySize) {
        return Unexpected{cryptographyFailure("X25519 public key")};
    }

    std::string secret(keySize, '\0');
    const WipedOnExit wipeSecret{secret};
    std::size_t secretSize = secret.size();
    const SealKeyContext agreement(EVP_PKEY_CTX_new_from_pkey(nullptr, ephemeral.get(), nullptr),
                                   &EVP_PKEY_CTX_free);
    if (!agreement || EVP_PKEY_derive_init(agreement.get()) != 1 ||
        EVP_PKEY_derive_set_peer(agreement.get(), recipient.get()) != 1 ||
        EVP_PKEY_derive(agreement.get(), sealOutput(secret), &secretSize) != 1 ||
        secretSize != keySize) {
        return Unexpected{cryptographyFailure("X25519 key agreement")};
    }

    // The salt is both public keys, 64 bytes, ephemeral first. It ties the AES key to this exact
    // pair, and the reader must join them in the same order to derive the same key.
    const std::string salt = ephemeralPublic + key.raw;
    std::optional<std::string> aesKey = hkdfSha256(secret, salt, info(), keySize);
    if (!aesKey) {
        return Unexpected{cryptographyFailure("HKDF-SHA256")};
    }
    // Placed after the check because it needs the string inside the optional to exist.
    const WipedOnExit wipeAesKey{*aesKey};

    // Five magic bytes, the version and the key id make the 7 header bytes. They travel
    // unencrypted but are passed to AES-GCM as additional data, so changing the key id, for
    // example, makes opening the container fail.
    std::string header(magic);
    header += static_cast<char>(formatVersion);
    header += static_cast<char>(key.id);

    std::string nonce(nonceSize, '\0');
    if (RAND_bytes(sealOutput(nonce), static_cast<int>(nonce.size())) != 1) {
        return Unexpected{cryptographyFailure("random nonce")};
    }
    const std::optional<std::string> sealed = aesGcmSeal(*aesKey, nonce, header, *compressed);
    if (!sealed) {
        return Unexpected{cryptographyFailure("AES-256-GCM")};
    }

    // The order of the fields is part of the format. For 100 compressed bytes the container is 7 +
    // 32 + 12 + 116 = 167 bytes, the last part being ciphertext plus tag.
    std::string container;
    container.reserve(header.size() + keySize + nonceSize + sealed->size());
    container += header;
    container += ephemeralPublic;
    container += nonce;
    container += *sealed;
    return container;
}

Expected<std::string, SupportLogCipher::Failure> SupportLogCipher::armored(std::string_view text,
                                                                           const PublicKey& key) {
    Expected<std::string, Failure> container = seal(text, key);
    if (!container) {
        return Unexpected{container.error()};
    }
    const std::string body = base64Encode(*container);
    std::string out;
    // The division counts the line feeds inside the body, and the 2 covers the feeds after the
    // begin marker and before the end marker.
    out.reserve(beginMarker.size() + body.size() + body.size() / lineLength + endMarker.size() + 2);
    out += beginMarker;
    out += '\n';
    // A container is never empty, so the body has at least one line.
    for (std::size_t at = 0; at < body.size(); at += lineLength) {
        if (at > 0) {
            out += '\n';
        }
        out += std::string_view(body).substr(at, lineLength);
    }
    out += '\n';
    out += endMarker;
    return out;
}

Expected<SupportLogCipher::PublicKey, SupportLogCipher::Failure> SupportLogCipher::publicKey(
    std::string_view base64, std::uint8_t id) {
    std::optional<std::string> raw = base64Decode(base64);
    if (!raw) {
        return Unexpected{Failure{Kind::badKey, {}}};
    }
    return PublicKey{id, std::move(*raw)};
}

}  // namespace nimbra::data
