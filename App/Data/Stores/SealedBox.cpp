/*
 * Encrypts and authenticates byte strings with OpenSSL's AES-256-GCM. Sealing draws a random nonce
 * and lays out nonce, ciphertext and tag in one string; opening cuts such a string at the same
 * fixed offsets and gives the plaintext only once the tag has been verified. A wrong key length or
 * a failed OpenSSL call ends in an empty optional.
 */
#include "App/Data/Stores/SealedBox.hpp"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace nimbra::data::SealedBox {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on each early return; a failed allocation leaves the pointer null,
// which callers test.
CipherContext newContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

auto* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

auto* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(bytes(out), static_cast<int>(count)) != 1) return std::nullopt;
    return out;
}

std::optional<std::string> seal(std::string_view key, std::string_view plaintext) {
    if (key.size() != keySize) return std::nullopt;
    const auto nonce = randomBytes(nonceSize);
    if (!nonce) return std::nullopt;
    return sealWithNonce(key, *nonce, plaintext);
}

std::optional<std::string> sealWithNonce(std::string_view key, std::string_view nonce,
                                         std::string_view plaintext) {
    if (key.size() != keySize || nonce.size() != nonceSize) return std::nullopt;
    auto ctx = newContext();
    if (!ctx) return std::nullopt;

    std::string box(nonce);
    // GCM ciphertext is as long as its plaintext, so 5 bytes give a box of 12 + 5 + 16 = 33, with
    // the ciphertext at offset 12 and the tag at 17.
    box.resize(nonceSize + plaintext.size() + tagSize);
    unsigned char* out = bytes(box) + nonceSize;
    int written = 0;
    int finalWritten = 0;
    // The order matters: cipher, nonce length, then key and nonce, and the tag can be read only
    // after the final call.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                            out + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return box;
}

std::optional<std::string> open(std::string_view key, std::string_view box) {
    if (key.size() != keySize || box.size() < nonceSize + tagSize) return std::nullopt;
    const std::string_view nonce = box.substr(0, nonceSize);
    // A 33-byte box leaves 33 - 12 - 16 = 5 bytes here; the size check above keeps the subtraction
    // from wrapping.
    const std::string_view ciphertext = box.substr(nonceSize, box.size() - nonceSize - tagSize);
    std::string tag(box.substr(box.size() - tagSize));
    auto ctx = newContext();
    if (!ctx) return std::nullopt;

    std::string plain(ciphertext.size(), '\0');
    int written = 0;
    int finalWritten = 0;
    // The update call writes plaintext before anything is verified; the final call checks the tag,
    // which must be set by then, and on a mismatch the decrypted bytes are dropped.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace nimbra::data::SealedBox
