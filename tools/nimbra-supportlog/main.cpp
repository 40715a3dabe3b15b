// nimbra-supportlog: seals a support log as the application does, for development and tests.
//   nimbra-supportlog seal --recipient-key BASE64 [--key-id N]
// Reads plain text on standard input, scrubs it and writes the armoured container to standard
// output (no line feed after the end marker).
#include <charconv>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Support/SupportLogCipher.hpp"

namespace {

using nimbra::data::SupportLogCipher;
using Kind = SupportLogCipher::Failure::Kind;

int usage() {
    std::cerr << "usage: nimbra-supportlog seal --recipient-key BASE64 [--key-id N]\n"
                 "  Reads plain text on standard input and writes it scrubbed and sealed to the\n"
                 "  X25519 public key (32 bytes in Base64) under key id N (0-255, default 1).\n";
    return 2;
}

std::optional<std::uint8_t> keyId(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

int fail(const SupportLogCipher::Failure& failure) {
    std::cerr << "nimbra-supportlog: ";
    switch (failure.kind) {
        case Kind::badKey:
            std::cerr << "bad recipient key: not a 32-byte X25519 public key in Base64\n";
            break;
        case Kind::compression:
            std::cerr << "compression produced no output\n";
            break;
        case Kind::cryptography:
            std::cerr << "cryptography failed: " << failure.detail << "\n";
            break;
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "seal") return usage();
    std::optional<std::string_view> recipient;
    std::uint8_t id = SupportLogCipher::production().id;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--recipient-key") {
            recipient = args[i + 1];
        } else if (args[i] == "--key-id") {
            const std::optional<std::uint8_t> parsed = keyId(args[i + 1]);
            if (!parsed) return usage();
            id = *parsed;
        } else {
            return usage();
        }
    }
    if (!recipient) return usage();

    const auto key = SupportLogCipher::publicKey(*recipient, id);
    if (!key) return fail(key.error());
    const std::string plain((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        std::cerr << "nimbra-supportlog: cannot read standard input\n";
        return 1;
    }
    const auto armoured = SupportLogCipher::armored(SupportLogCipher::scrub(plain), *key);
    if (!armoured) return fail(armoured.error());
    std::cout << *armoured << std::flush;
    return std::cout ? 0 : 1;
}
