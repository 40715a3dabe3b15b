// nimbra-supportlog: seals a support log as the application does, for development and tests.
//   nimbra-supportlog seal --recipient-key BASE64 [--key-id N]
// Reads plain text on standard input, scrubs it and writes the armoured container to standard
// output (no line feed after the end marker).
//   nimbra-supportlog export --recipient-key BASE64 [--out FILE]
// Writes the whole support-log file the application would write from the current user's logs
// and the daemon on its standard socket, sealed to the given key instead of the built-in one.
#include <charconv>
#include <chrono>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Support/SupportExport.hpp"
#include "App/Data/Support/SupportLogCipher.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/SupportGather.hpp"

namespace {

using nimbra::data::SupportLogCipher;
using Kind = SupportLogCipher::Failure::Kind;

// Goes to standard error so that standard output carries nothing but the container or file. The
// result 2 marks a wrong command line; failures during the work give 1.
int usage() {
    std::cerr << "usage: nimbra-supportlog seal --recipient-key BASE64 [--key-id N]\n"
                 "       nimbra-supportlog export --recipient-key BASE64 [--out FILE]\n"
                 "  seal: reads plain text on standard input and writes it scrubbed and sealed to\n"
                 "  the X25519 public key (32 bytes in Base64) under key id N (0-255, default 1).\n"
                 "  export: writes the support-log file of the current user's logs, sealed to\n"
                 "  that key, to FILE (replaced in one step) or to standard output.\n";
    return 2;
}

// The whole text must be a decimal number from 0 to 255. "12x" parses as 12 but stops before the
// end, "256" parses but is too large, and "-1" or an empty text gives a parse error because the
// target is unsigned; each of these yields nullopt.
std::optional<std::uint8_t> keyId(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Returns the exit status for main, so callers can write "return fail(...)". The failure's detail
// text is printed for cryptography errors only.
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

// Both parameters are taken by value: the coroutine keeps them in its own frame, so they stay
// valid after a suspension, when the caller's expression may be long finished.
QCoro::Task<int> exportLog(SupportLogCipher::PublicKey key, std::optional<std::string> out) {
    using namespace nimbra;
    app::AppServices services(app::AppServices::Options::standard());
    const std::string version = data::Constants::appVersion();
    // With no stored token there is no site to read, and "eu" is used in its place.
    const auto stored = services.tokenStore.load();
    vpn::SupportGather::Sources sources{
        vpn::SupportGather::Daemon::of(std::make_shared<vpn::DaemonClient>()),
        services.log,
        services.events,
        services.localization,
        nullptr,
        services.appSettings,
        services.identity,
        stored ? stored->site : std::string("eu"),
        "auto",
        version};
    const auto parts = co_await vpn::SupportGather::parts(std::move(sources));
    // The same version string goes into the gathered sources and into the file, so the two can't
    // disagree.
    const auto file = data::SupportExport::file(parts, key, std::chrono::system_clock::now(),
                                                version, data::SupportReport::osText());
    if (!file) co_return fail(file.error());
    // Without --out the file goes to standard output. The flush comes before the stream is tested,
    // because a write error such as a closed pipe may show only once the buffer is emptied.
    if (!out) {
        std::cout << *file << std::flush;
        co_return std::cout ? 0 : 1;
    }
    if (!data::SupportExport::writeAtomically(*out, *file)) {
        std::cerr << "nimbra-supportlog: cannot write " << *out << "\n";
        co_return 1;
    }
    co_return 0;
}

int runExport(int argc, char* argv[], const std::vector<std::string_view>& args) {
    std::optional<std::string_view> recipient;
    std::optional<std::string> out;
    // args[0] is the verb, so options start at 1 and are read as name and value pairs. A name
    // without a value ends in the usage text, and the last of a repeated option wins.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--recipient-key") {
            recipient = args[i + 1];
        } else if (args[i] == "--out") {
            out = std::string(args[i + 1]);
        } else {
            return usage();
        }
    }
    if (!recipient) return usage();
    // This mode has no --key-id: the given key is sealed under the id of the built-in one.
    const auto key = SupportLogCipher::publicKey(*recipient, SupportLogCipher::production().id);
    if (!key) return fail(key.error());
    // Refused before the logs are read, not after.
    if (key->raw.size() != SupportLogCipher::keySize) return fail({Kind::badKey, {}});

    QCoreApplication application(argc, argv);
    // Must come before exportLog runs, since that reads the version through
    // Constants::appVersion().
    nimbra::data::Constants::setBundleShortVersion(NIMBRA_APP_VERSION);
    // Starts as a failure, so the program reports 1 if the event loop ends before the coroutine
    // has stored a result.
    int status = 1;
    // The zero timer delays the work until exec() is running. QCoreApplication::exit() has no
    // effect on a loop that hasn't started, so an early finish would otherwise leave exec()
    // waiting.
    QTimer::singleShot(0, [&] {
        // The lambda captures nothing and gets its data as parameters. Captures live in the
        // closure object, which is gone after this statement, while parameters are kept in the
        // coroutine frame. The status reference stays valid because runExport waits in exec().
        [](SupportLogCipher::PublicKey key, std::optional<std::string> out,
           int& status) -> QCoro::Task<> {
            status = co_await exportLog(std::move(key), std::move(out));
            // The loop's own exit code isn't used; runExport returns status.
            QCoreApplication::exit(0);
        }(*key, out, status);
    });
    QCoreApplication::exec();
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The views point into argv, which lasts as long as the program, so nothing is copied.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "export") return runExport(argc, argv, args);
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

    // The key is parsed before standard input is read, so a bad one fails without consuming the
    // input.
    const auto key = SupportLogCipher::publicKey(*recipient, id);
    if (!key) return fail(key.error());
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string plain((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        std::cerr << "nimbra-supportlog: cannot read standard input\n";
        return 1;
    }
    // Scrubbing must come first: once the text is sealed it can no longer be changed.
    const auto armoured = SupportLogCipher::armored(SupportLogCipher::scrub(plain), *key);
    if (!armoured) return fail(armoured.error());
    std::cout << *armoured << std::flush;
    return std::cout ? 0 : 1;
}
