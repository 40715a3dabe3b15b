/*
 * Checks a detached Ed25519 signature, given as base64, over a block of bytes. The text is first
 * decoded strictly to 64 bytes and then tried against each key in turn; the first match is enough.
 * Malformed text, an empty key list or no matching key all give false.
 */
#include "App/Update/UpdateKeys.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace nimbra::update {

namespace {

// Strict base64: the padded form, no white space, no trailing garbage.
bool decodeSignature(std::string_view text, std::array<unsigned char, 64>& out) {
    // 64 bytes are 21 groups of three and one byte over: 84 characters, then two more and "==", 88
    // in all. The alphabet is tested here because EVP_DecodeBlock skips white space at the ends.
    if (text.size() != 88 ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs"
                               "tuvwxyz0123456789+/=") != std::string_view::npos)
        return false;
    unsigned char decoded[66];
    // The decoder counts padding as zero bytes, so the buffer needs 66 bytes although 64 are kept.
    const int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // 88 characters decode to 66 bytes, the last two from the "==" padding.
    if (length != 66 || !text.ends_with("==")) return false;
    std::copy(decoded, decoded + 64, out.begin());
    return true;
}

}  // namespace

const PublicKey& releaseKey() {
    // Its private half is kept off this repository.
    static constexpr PublicKey key{0x35, 0xf7, 0xd5, 0xa5, 0xe0, 0xd1, 0xc7, 0xa3, 0x40, 0x84, 0x6f,
                                   0xc9, 0x61, 0xed, 0x15, 0x8f, 0x9c, 0x2c, 0x7c, 0x02, 0x4e, 0x26,
                                   0x15, 0xd6, 0xdb, 0x42, 0x57, 0x19, 0x9f, 0x1c, 0x88, 0xe5};
    return key;
}

bool verifySignature(std::string_view bytes, std::string_view signatureBase64,
                     const std::vector<PublicKey>& keys) {
    std::array<unsigned char, 64> signature{};
    if (!decodeSignature(signatureBase64, signature)) return false;
    for (const PublicKey& key : keys) {
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
            &EVP_PKEY_free);
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
        // A key that cannot be loaded is passed over, so the remaining ones still get their turn.
        if (!pkey || !ctx) continue;
        // No digest is named because Ed25519 does its own hashing and takes the whole message in
        // one call.
        if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1)
            return true;
    }
    return false;
}

}  // namespace nimbra::update
