/*
 * Gives the support log tests a real key pair, a way to run a program to its end and a route into
 * the Python reader. openWithReader builds on runProgram and returns the same Finished value, so a
 * tool run and a reader run are checked alike. Input and output pass through files in the caller's
 * temporary directory, which must exist for the whole call.
 */
#pragma once

// Keys of the tests' own, running programs and opening containers with the Python reader.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Data/Support/SupportLogCipher.hpp"
#include "Shared/Base/JsonCoding.hpp"
#include "tests/fakes/TempDir.hpp"

// POSIX leaves this declaration to the program. The spawned process receives it as its
// environment.
extern char** environ;

namespace nimbra::data::support_test {

// A recipient of the tests' own, with the private half the reader needs.
struct TestRecipient {
    std::string privateRaw;
    SupportLogCipher::PublicKey key;
};

// Makes a fresh X25519 pair on each call. The checks are EXPECT because ASSERT works only in
// functions that return void.
inline TestRecipient newRecipient(std::uint8_t id = 1) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pair(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
    EXPECT_NE(pair, nullptr);
    // Raw X25519 keys are 32 bytes each, and OpenSSL writes straight into these strings, so they
    // need their full size beforehand.
    TestRecipient out{std::string(32, '\0'), {id, std::string(32, '\0')}};
    std::size_t size = 32;
    EXPECT_EQ(EVP_PKEY_get_raw_private_key(
                  pair.get(), reinterpret_cast<unsigned char*>(out.privateRaw.data()), &size),
              1);
    // The size is both input and output: it tells OpenSSL the room available and comes back as the
    // length written, so it is set again before the second call.
    size = 32;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(
                  pair.get(), reinterpret_cast<unsigned char*>(out.key.raw.data()), &size),
              1);
    return out;
}

// Reads in binary mode to keep every byte. A file that is empty or cannot be opened gives an empty
// string.
inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Finished {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with `input` on its standard input and its two outputs kept apart.
inline Finished runProgram(const test::TempDir& dir, std::vector<std::string> argv,
                           const std::string& input) {
    // Numbers the runs, so that several in one directory keep separate files: 1.in, 1.out and
    // 1.err, then 2.in and so on.
    static int serial = 0;
    const std::string stem = std::to_string(++serial);
    const std::filesystem::path in = dir.path / (stem + ".in");
    const std::filesystem::path out = dir.path / (stem + ".out");
    const std::filesystem::path err = dir.path / (stem + ".err");
    // The temporary stream closes at the end of this statement, so the input is complete on disk
    // before the program starts.
    std::ofstream(in, std::ios::binary) << input;

    std::vector<char*> args;
    // These pointers refer to the strings in argv, which must not change until the spawn call has
    // returned.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Files instead of pipes let the program write any amount without blocking on a reader.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // The first argument must be a path, as PATH is not searched. Errors come back as the return
    // value, not through errno.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
        return {};
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The outputs are read only after the wait, when the program has finished writing them.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
}

inline Finished openWithReader(const test::TempDir& dir, const std::string& armoured,
                               const TestRecipient& recipient, std::optional<int> keyId = {}) {
    std::vector<std::string> argv{NIMBRA_PYTHON3, NIMBRA_OPEN_SUPPORT_LOG, "--private-key",
                                  base64Encode(recipient.privateRaw)};
    // Without an id the option is left out altogether, which differs from passing the default id
    // 1.
    if (keyId) {
        argv.insert(argv.end(), {"--key-id", std::to_string(*keyId)});
    }
    return runProgram(dir, argv, armoured);
}

// A final line feed adds no empty line, so "a\nb" and "a\nb\n" both give two lines; blank lines in
// between are kept.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace nimbra::data::support_test
