// Known-answer tests of the hashing and sealing helpers and of the stores' own compositions of
// them. Every expected byte here was computed outside the project: the standard primitives are
// the published test vectors (FIPS 180-2 for SHA-256, RFC 4231 for HMAC-SHA256, the GCM
// test cases 13-15 of its original paper for AES-256-GCM), checked again with the openssl command
// line and Python's "cryptography" package; the compositions (subscription-cache signature and
// sealed cache, sealed log file, device identifier) were made with those tools from the
// stores' file formats. A mistake shared by both directions of a helper cannot pass.

#include <fstream>

#include <gtest/gtest.h>

#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/DataCache.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/Digest.hpp"
#include "App/Data/Stores/SealedBox.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using test::at;

std::string unhex(std::string_view digits) {
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// ---- SHA-256 (FIPS 180-2, appendix B) ---------------------------------------------------------

TEST(DigestReference, Sha256) {
    EXPECT_EQ(Digest::hex(Digest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Digest::hex(Digest::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(
        Digest::hex(Digest::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---- HMAC-SHA256 (RFC 4231, test cases 1, 2 and 6) --------------------------------------------

TEST(DigestReference, HmacSha256) {
    EXPECT_EQ(Digest::hex(Digest::hmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Digest::hex(Digest::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first.
    EXPECT_EQ(
        Digest::hex(Digest::hmacSha256(std::string(131, '\xaa'),
                                       "Test Using Larger Than Block-Size Key - Hash Key First")),
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(DigestReference, HexIsTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(Digest::hex(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
    EXPECT_EQ(Digest::hex(""), "");
}

// ---- AES-256-GCM, combined form nonce | ciphertext | tag (GCM test cases 13-15) --------------

struct GcmCase {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plain;
    const char* cipher;
    const char* tag;
};

constexpr GcmCase gcmCases[] = {
    {"13: empty text", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14: one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15: four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(SealedBoxReference, SealGivesTheReferenceBytes) {
    for (const GcmCase& c : gcmCases) {
        SCOPED_TRACE(c.name);
        const std::string expected = unhex(c.nonce) + unhex(c.cipher) + unhex(c.tag);
        EXPECT_EQ(SealedBox::sealWithNonce(unhex(c.key), unhex(c.nonce), unhex(c.plain)), expected);
    }
}

TEST(SealedBoxReference, OpenReadsTheReferenceBytes) {
    for (const GcmCase& c : gcmCases) {
        SCOPED_TRACE(c.name);
        const std::string box = unhex(c.nonce) + unhex(c.cipher) + unhex(c.tag);
        EXPECT_EQ(SealedBox::open(unhex(c.key), box), unhex(c.plain));
        std::string changed = box;
        changed.back() = static_cast<char>(changed.back() ^ 1);
        EXPECT_EQ(SealedBox::open(unhex(c.key), changed), std::nullopt);
    }
}

TEST(SealedBoxReference, RandomNoncesDifferAndWrongSizesAreRefused) {
    const std::string key(32, 'k');
    const auto a = SealedBox::seal(key, "text");
    const auto b = SealedBox::seal(key, "text");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
    EXPECT_FALSE(SealedBox::sealWithNonce(key, std::string(11, 'n'), "text"));
    EXPECT_FALSE(SealedBox::sealWithNonce(std::string(31, 'k'), std::string(12, 'n'), "text"));
}

// ---- the stores' compositions -----------------------------------------------------------------

// The compact JSON of the subscription below, sealed with key 00 01 .. 1f and nonce 00 01 .. 0b,
// and its signature with the default signing text, device "device-a" and saving time
// 1767621787 (Python "cryptography" AESGCM; openssl dgst -sha256 -mac HMAC).
constexpr std::string_view cachePlain =
    R"({"servers":[{"country":"NO","id":"wg-1","name":"Oslo","outbound":{"private_key":)"
    R"("c2VjcmV0LWtleQ==","type":"wireguard"}}],"updated_at":"2026-01-05T10:00:00Z"})";
constexpr std::string_view cacheBox =
    "000102030405060708090a0b3c20a57eb793a769fe63add0cacb1b02f6b8f3468959655e7628c7a93f0064"
    "903b32d99b82f030b456ca1e80eda5121aa12a0ce278fa81b54ae348766d8d91ccca47e40aa1b850006831f5"
    "058af62cd21ae9fb341c003e3ecdb1c9b81495e8b0f6da75c4d038b87fbc261cc521074418cf0610cfc1b858"
    "c761dd22bde6871a6bdf0d61b296ede96138d37e8c0deb61f203a0d2050f21a370bc6fb25587cba6205339ca"
    "0a4c867fd6dd3227aebb";
constexpr std::string_view cacheSignature =
    "6f31dd543c7cbe2aa0d14108802f74c9bef8b3752ef75956e17cd9f78d78739c";

std::string cacheKey() {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    return key;
}

class CacheReference : public ::testing::Test {
protected:
    test::TempStores t;
    test::ManualClock clock{at(1767621787000)};
    AppLog log{t.secrets, *t.defaults, t.path("app-log.enc"), clock};
    DeviceIdentity identity{*t.defaults, t.path("no-machine-id")};
    DataCache cache{*t.defaults, t.secrets, log, identity, clock};

    void SetUp() override {
        t.defaults->setString("device_id", "device-a");
        t.secrets.store(DataCache::sealService, DataCache::sealAccount, cacheKey());
    }
};

TEST_F(CacheReference, ACacheMadeOutsideIsOpenedAndItsSignatureAccepted) {
    t.defaults->setData("cache_subscription", unhex(cacheBox));
    t.defaults->setDouble("cache_subscription_at", 1767621787.0);
    t.defaults->setString("cache_subscription_sig", std::string(cacheSignature));
    const auto cached = cache.validSubscription();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->servers.size(), 1u);
    EXPECT_EQ(cached->servers[0].id, "wg-1");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CacheReference, ASavedCacheCarriesTheReferenceSignature) {
    const auto subscription = SubscriptionResponse::decode(Json::parse(cachePlain));
    cache.saveSubscription(subscription);
    EXPECT_EQ(t.defaults->doubleValue("cache_subscription_at"), 1767621787.0);
    EXPECT_EQ(t.defaults->string("cache_subscription_sig"), cacheSignature);
    const auto stored = t.defaults->data("cache_subscription");
    ASSERT_TRUE(stored);
    EXPECT_EQ(SealedBox::open(cacheKey(), *stored), cachePlain);
}

// One line, sealed with key 20 21 .. 3f and nonce f0 f1 .. fb (Python "cryptography" AESGCM).
TEST(AppLogReference, AFileSealedOutsideIsRead) {
    test::TempStores t;
    std::string key;
    for (int i = 0x20; i < 0x40; ++i) key += static_cast<char>(i);
    t.secrets.store(AppLog::keyService, AppLog::keyAccount, key);
    std::ofstream(t.path("app-log.enc"), std::ios::binary) << unhex(
        "f0f1f2f3f4f5f6f7f8f9fafbb46af1f8496b30c397be715f9efac24f3a429ad5bdd6d6c36b499c8f"
        "8d520e17bcb69e13f7861ad687bd572fea847e71050f09697e13");
    AppLog log{t.secrets, *t.defaults, t.path("app-log.enc")};
    EXPECT_EQ(log.lines(), std::vector<std::string>{"2026-01-05 14:03:07.500 UTC  hello"});
}

// The first 16 bytes of SHA-256("nimbra-vpn:" + machine id) in the shape of a UUID
// (openssl dgst -sha256).
TEST(DeviceIdentityReference, DerivedIdentifier) {
    test::TempStores t;
    std::ofstream(t.path("machine-id")) << "0123456789abcdef0123456789abcdef\n";
    EXPECT_EQ(DeviceIdentity(*t.defaults, t.path("machine-id")).id(),
              "f9da3524-2774-789b-6cc3-0ee2c107fb8f");
}

}  // namespace
}  // namespace nimbra::data
