/*
 * Checks support log encryption from the outside: what scrubbing replaces, how the sealed
 * container is laid out, and which keys and arguments are refused. Some tests call
 * SupportLogCipher directly, while others run the command-line tool or the Python reader as
 * separate programs. A round trip starts with a fresh recipient from newRecipient, seals text to
 * its public half, wraps the container in armour and hands it to the reader with the private half.
 * The tests share no state, since each makes the recipients and the temporary directory it needs.
 */
#include "App/Data/Support/SupportLogCipher.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/support/SupportLogTools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nimbra::data {
namespace {

using Kind = SupportLogCipher::Failure::Kind;
using namespace support_test;

// Wraps a container for the reader independently of SupportLogCipher::armored, so that a test can
// damage bytes first and still deliver well-formed armour.
std::string armour(const std::string& container) {
    // The header bytes are changed before this step, so the Base64 is always valid and a refusal
    // comes from the container's content.
    const std::string body = base64Encode(container);
    std::string out = std::string(SupportLogCipher::beginMarker) + "\n";
    // Each step takes up to 76 characters and adds a line feed only when more follow. A body of 92
    // characters gives lines of 76 and 16, and one of exactly 152 gives two full lines with no
    // blank line before the end marker.
    for (std::size_t at = 0; at < body.size(); at += 76) {
        out += body.substr(at, 76) + (at + 76 < body.size() ? "\n" : "");
    }
    return out + "\n" + std::string(SupportLogCipher::endMarker);
}

TEST(SupportLogCipherTest, ScrubsIdentifiersAddressesHostsAndUserPaths) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"device 550e8400-e29b-41d4-a716-446655440000 ok", "device <uuid> ok"},
        {"DEVICE 550E8400-E29B-41D4-A716-446655440000", "DEVICE <uuid>"},
        // No word boundary before or after: not an identifier on its own.
        {"x550e8400-e29b-41d4-a716-446655440000", "x550e8400-e29b-41d4-a716-446655440000"},
        {"9550e8400-e29b-41d4-a716-446655440000", "9550e8400-e29b-41d4-a716-446655440000"},
        {"550e8400e29b41d4a716446655440000", "550e8400e29b41d4a716446655440000"},
        {"mail jane.doe+vpn@mail.example.co.uk, thanks", "mail <email>, thanks"},
        {"to J_D%1@EXAMPLE.ORG.", "to <email>."},
        {"root@localhost and a@example.c stay", "root@localhost and a@example.c stay"},
        {"dial 203.0.113.5:443 via 192.168.1.1", "dial [ipv4 public]:443 via [ipv4 private]"},
        {"route 10.8.0.0/24", "route [ipv4 private]/24"},
        {"via 2001:db8::1 and [fe80::1%wlan0]:53", "via [ipv6 global] and [ipv6 link-local]:53"},
        {"resolved api.example.com ok", "resolved [host] ok"},
        {"config /home/alice/.config/nimbra/app-log.enc",
         "config /home/[user]/.config/nimbra/app-log.enc"},
        {"fetch https://example.com/a?b=c failed", "fetch [url] failed"},
        // Each line on its own: a Wi-Fi name ends with its line, not with the text.
        {"SSID=Home Net\nnext line\n\nlast\n", "SSID=[wifi]\nnext line\n\nlast\n"},
        {"connected at 2026-12-18 08:30:00 UTC", "connected at 2026-12-18 08:30:00 UTC"},
        {"", ""},
    };
    // The input is printed on failure because all rows share this one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(SupportLogCipher::scrub(c.in), c.out) << c.in;
    }
}

TEST(SupportLogCipherTest, EmptyTextMakesTheSmallestContainer) {
    // These two bytes are a complete raw DEFLATE stream for no data. The explicit length is needed
    // because the second byte is NUL, where a plain C string would end.
    EXPECT_EQ(SupportLogCipher::deflate(""), std::string("\x03\x00", 2));
    const TestRecipient recipient = newRecipient(0x2A);

    const auto container = SupportLogCipher::seal("", recipient.key);
    ASSERT_TRUE(container);
    // The parts add up to 7 header bytes, a 32-byte ephemeral key, a 12-byte nonce, 2 bytes of
    // deflated text and a 16-byte authentication tag: 7 + 32 + 12 + 2 + 16 = 69.
    EXPECT_EQ(container->size(), 69u);
    // The header is five letters, a byte of 1 and then the recipient's key id, here 0x2A. An id
    // other than the default 1 shows that the byte really comes from the key.
    EXPECT_EQ(container->substr(0, 7), std::string("NBLOG\x01\x2A"));

    const auto armoured = SupportLogCipher::armored("", recipient.key);
    ASSERT_TRUE(armoured);
    const std::vector<std::string> lines = linesOf(*armoured);
    // 69 bytes become 92 Base64 characters, which fill one line of 76 and leave 16 for a second.
    // With the two markers that makes four lines.
    ASSERT_EQ(lines.size(), 4u) << *armoured;
    EXPECT_EQ(lines[0], "-----BEGIN NIMBRA SUPPORT LOG-----");
    EXPECT_EQ(lines[1].size(), 76u);
    EXPECT_EQ(lines[2].size(), 16u);
    EXPECT_EQ(lines[3], "-----END NIMBRA SUPPORT LOG-----");
    // linesOf gives the same lines with or without a final line feed, so its absence needs this
    // check of its own.
    EXPECT_NE(armoured->back(), '\n');
    EXPECT_EQ(base64Decode(lines[1] + lines[2]).value_or("").substr(0, 7), "NBLOG\x01\x2A");
}

TEST(SupportLogCipherTest, RecipientsThatAreNoKeysAreRefused) {
    // The kind tells a key of the wrong length, refused as badKey, from one of the right length
    // that fails later in the key agreement.
    const struct {
        const char* what;
        std::string raw;
        Kind kind;
    } cases[] = {
        {"31 bytes", std::string(31, '\x11'), Kind::badKey},
        {"33 bytes", std::string(33, '\x11'), Kind::badKey},
        {"empty", "", Kind::badKey},
        // A point of small order: the agreement fails inside OpenSSL and says so.
        {"all zero", std::string(32, '\0'), Kind::cryptography},
    };
    for (const auto& c : cases) {
        const auto sealed = SupportLogCipher::seal("text", {1, c.raw});
        ASSERT_FALSE(sealed) << c.what;
        EXPECT_EQ(sealed.error().kind, c.kind) << c.what;
        EXPECT_FALSE(SupportLogCipher::armored("text", {1, c.raw})) << c.what;
    }
    EXPECT_EQ(SupportLogCipher::publicKey("not Base64!", 1).error().kind, Kind::badKey);
}

TEST(SupportLogCipherTest, BuiltInRecipientIsAUsableKey) {
    // The id has to agree with the last header byte checked below, because that byte names the key
    // a container was sealed to.
    EXPECT_EQ(SupportLogCipher::production().id, 1);
    EXPECT_EQ(SupportLogCipher::production().raw.size(), 32u);
    const auto container = SupportLogCipher::seal("text", SupportLogCipher::production());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->substr(0, 7), std::string("NBLOG\x01\x01"));
}

TEST(SupportLogCipherTest, EachSealHasItsOwnEphemeralKeyAndNonce) {
    const TestRecipient recipient = newRecipient();
    const std::string text = "the same text, sealed twice\n";
    const auto first = SupportLogCipher::seal(text, recipient.key);
    const auto second = SupportLogCipher::seal(text, recipient.key);
    ASSERT_TRUE(first && second);
    // Equal text deflates to equal length and the other parts have fixed sizes, so only the
    // content of the two containers may differ.
    EXPECT_EQ(first->size(), second->size());
    EXPECT_EQ(first->substr(0, 7), second->substr(0, 7));
    // The ephemeral key fills bytes 7 to 38 and the nonce bytes 39 to 50, directly after the
    // 7-byte header.
    EXPECT_NE(first->substr(7, 32), second->substr(7, 32)) << "ephemeral key";
    EXPECT_NE(first->substr(39, 12), second->substr(39, 12)) << "nonce";
}

TEST(SupportLogCipherTest, ReaderOpensOnlyAnUnchangedHeader) {
    const test::TempDir dir;
    const TestRecipient recipient = newRecipient();
    const auto container = SupportLogCipher::seal("line one\nline two\n", recipient.key);
    ASSERT_TRUE(container);
    // The intact container has to open first. Without that, the refusals below could come from a
    // broken setup instead of the changed byte.
    const Finished intact = openWithReader(dir, armour(*container), recipient);
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "line one\nline two\n");

    for (std::size_t at = 0; at < 7; ++at) {
        std::string changed = *container;
        // Flipping one bit always yields a different byte. The key id in byte 6, for example, goes
        // from 1 to 5.
        changed[at] = static_cast<char>(changed[at] ^ 0x04);
        const Finished opened = openWithReader(dir, armour(changed), recipient);
        EXPECT_EQ(opened.status, 1) << "header byte " << at << ": " << opened.out;
        if (at == 6) {
            // The reader takes its key for any id, so only the seal itself can refuse.
            EXPECT_NE(opened.err.find("authentication failed"), std::string::npos) << opened.err;
        }
    }
}

TEST(SupportLogCipherTest, ToolSealsScrubbedTextTheReaderOpens) {
    const test::TempDir dir;
    const TestRecipient recipient = newRecipient(7);
    std::string plain =
        "Nimbra support log\n"
        "session 550e8400-e29b-41d4-a716-446655440000 for jane@example.com\n"
        "dial 203.0.113.5:443 (api.example.com) from /home/jane/.local\n"
        "ünïcode stays: Привет\n";
    std::string scrubbed =
        "Nimbra support log\n"
        "session <uuid> for <email>\n"
        "dial [ipv4 public]:443 ([host]) from /home/[user]/.local\n"
        "ünïcode stays: Привет\n";
    // Enough text for a container of many armour lines.
    for (int i = 0; i < 200; ++i) {
        // The index stays below 200, so its decimal digits always form a valid last group of an
        // IPv6 address, and each line scrubs to the same placeholder.
        plain += "engine line " + std::to_string(i) + " to 2001:db8::" + std::to_string(i) + "\n";
        scrubbed += "engine line " + std::to_string(i) + " to [ipv6 global]\n";
    }

    const Finished sealed = runProgram(dir,
                                       {NIMBRA_SUPPORTLOG_BIN, "seal", "--recipient-key",
                                        base64Encode(recipient.key.raw), "--key-id", "7"},
                                       plain);
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    // The end marker is 32 characters long, so this also proves that the tool prints no line feed
    // after it.
    EXPECT_EQ(sealed.out.substr(sealed.out.size() - 32), "-----END NIMBRA SUPPORT LOG-----");

    const Finished opened = openWithReader(dir, sealed.out, recipient, 7);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, scrubbed);
    // Whole support-log files carry text before the armour and a line feed after it.
    EXPECT_EQ(openWithReader(dir, "header\n\n" + sealed.out + "\n", recipient, 7).out, scrubbed);
    EXPECT_EQ(openWithReader(dir, sealed.out, recipient, 1).status, 1) << "sealed to key id 7";
}

TEST(SupportLogCipherTest, ToolRefusesBadKeysAndArguments) {
    const test::TempDir dir;
    // Exit status 1 stands for a key that was read but refused, 2 for arguments that cannot be
    // used. The rows with status 2 that name a key generate a valid one, so that only the other
    // argument can be the cause; 256, for instance, does not fit the single id byte.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"seal", "--recipient-key", base64Encode(std::string(31, 'k'))}, 1},
        {{"seal", "--recipient-key", base64Encode(std::string(33, 'k'))}, 1},
        {{"seal", "--recipient-key", "not Base64!"}, 1},
        {{"seal"}, 2},
        {{"seal", "--recipient-key", base64Encode(newRecipient().key.raw), "--key-id", "256"}, 2},
        {{"export"}, 2},
        {{"export", "--recipient-key", base64Encode(std::string(31, 'k'))}, 1},
        {{"export", "--recipient-key", base64Encode(newRecipient().key.raw), "--key-id", "3"}, 2},
        {{"export", "--recipient-key", base64Encode(newRecipient().key.raw), "--out"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{NIMBRA_SUPPORTLOG_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = runProgram(dir, argv, "text");
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        // A refused run must leave standard output empty, so that a caller who redirects it never
        // gets a partial log.
        EXPECT_EQ(run.out, "") << c.args.back();
        if (c.status == 1) {
            EXPECT_NE(run.err.find("bad recipient key"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace nimbra::data
