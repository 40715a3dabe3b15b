// nimbra-headless under a home of the test's own: where no Secret Service takes the session
// (without any session bus, and on a bus where nothing provides one) the sign-in still works for
// that process, says that the session was not kept, and leaves no token on disk; and a command
// that ends at once leaves only after start-up's own background work.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::test {
namespace {

namespace fs = std::filesystem;

struct KeyringRun {
    int code = -1;
    std::string out;
    std::string err;
};

class HeadlessOwnHome : public ::testing::Test {
protected:
    enum class Bus { none, withoutSecretService, privateKeyring };

    void SetUp() override {
        ensureApp();
        service.start();
        for (const char* sub : {"run", "data", "config", "cache"})
            fs::create_directories(home.path / sub);
        fs::permissions(home.path / "run", fs::perms::owner_all);
    }

    // One run of the tool under a home of this test's own. Only the private keyring of
    // run-with-keyring.sh is ever reached: the other two have no Secret Service by design.
    KeyringRun headless(Bus bus, std::vector<std::string> args) {
        QProcessEnvironment environment;
        const auto parent = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (parent.contains(name)) environment.insert(name, parent.value(name));
        if (bus == Bus::privateKeyring) environment = parent;
        const auto at = [&](const char* sub) {
            return QString::fromStdString((home.path / sub).string());
        };
        environment.insert("HOME", QString::fromStdString(home.path.string()));
        environment.insert("XDG_RUNTIME_DIR", at("run"));
        environment.insert("XDG_DATA_HOME", at("data"));
        environment.insert("XDG_CONFIG_HOME", at("config"));
        environment.insert("XDG_CACHE_HOME", at("cache"));
        environment.insert("NIMBRA_SERVICE", QString::fromStdString(service.baseUrl()));
        if (bus != Bus::privateKeyring) {
            // No bus to find: neither an address, nor a socket in the runtime folder, nor a
            // display to start one for.
            environment.remove("DBUS_SESSION_BUS_ADDRESS");
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }

        QString program = NIMBRA_HEADLESS_BIN;
        QStringList arguments;
        if (bus == Bus::withoutSecretService) {
            program = "dbus-run-session";
            arguments << "--config-file=" NIMBRA_BARE_BUS_CONFIG << "--" << NIMBRA_HEADLESS_BIN;
        }
        for (const auto& arg : args) arguments << QString::fromStdString(arg);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        KeyringRun run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.code = process.exitCode();
        }
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    // The access token the service handed out, as the tool sent it back for the profile.
    std::string sentAccessToken() const {
        for (const auto& request : service.requests("site-eu"))
            if (request.path == "/api/me")
                for (const auto& [name, value] : request.headers)
                    if (name == "Authorization" && value.starts_with("Bearer "))
                        return value.substr(7);
        return {};
    }

    // Files under the home that hold `needle`.
    std::vector<fs::path> filesHolding(const std::string& needle) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home.path)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            if (bytes.str().find(needle) != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }

    TempDir home;
    devservice::DevService service{devservice::DevService::Options{}};
};

TEST_F(HeadlessOwnHome, ASignInNoKeyringTakesSaysSoAndLeavesNoTokenOnDisk) {
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    for (const auto bus : {Bus::none, Bus::withoutSecretService}) {
        SCOPED_TRACE(bus == Bus::none ? "no session bus" : "a bus without a Secret Service");
        service.reset();

        const auto signIn = headless(bus, {"sign-in", "--demo"});
        EXPECT_EQ(signIn.code, 1) << signIn.out << signIn.err;
        // The sign-in itself went through, and the window's toast carries the warning.
        EXPECT_NE(signIn.out.find("phase: main"), std::string::npos) << signIn.out;
        EXPECT_NE(signIn.out.find("toast: warning: No keyring available"), std::string::npos)
            << signIn.out;
        EXPECT_NE(signIn.out.find("signed in"), std::string::npos) << signIn.out;
        EXPECT_NE(signIn.err.find("no keyring available: the session was not stored"),
                  std::string::npos)
            << signIn.err;
        EXPECT_NE(signIn.err.find("gnome-keyring"), std::string::npos) << signIn.err;

        const auto token = sentAccessToken();
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(filesHolding(token), std::vector<fs::path>{});

        const auto status = headless(bus, {"status"});
        EXPECT_EQ(status.code, 1) << status.out << status.err;
        EXPECT_NE(status.out.find("signed in:        no"), std::string::npos) << status.out;
    }
}

TEST_F(HeadlessOwnHome, ASignInTheKeyringTakesLastsIntoTheNextRun) {
    if (!std::getenv("NIMBRA_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private Secret Service of run-with-keyring.sh";
    const auto signIn = headless(Bus::privateKeyring, {"sign-in", "--demo"});
    ASSERT_EQ(signIn.code, 0) << signIn.out << signIn.err;
    EXPECT_EQ(signIn.err.find("keyring"), std::string::npos) << signIn.err;
    EXPECT_EQ(signIn.out.find("toast:"), std::string::npos) << signIn.out;

    const auto status = headless(Bus::privateKeyring, {"status"});
    EXPECT_EQ(status.code, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("signed in:        yes"), std::string::npos) << status.out;
    headless(Bus::privateKeyring, {"sign-out", "--keep-device"});
}

TEST_F(HeadlessOwnHome, ACommandThatEndsAtOnceLeavesAfterStartUpsBackgroundWork) {
    // The catalogue's answer is still on its way when "not signed in" ends the command: the
    // program used to leave while the network thread was still taking the request, and crash
    // now and then in the process's exit.
    devservice::Rule slowSites;
    slowSites.role = "backend";
    slowSites.method = "GET";
    slowSites.path = "/v1/sites";
    slowSites.delayMs = 1500;
    service.setRules({slowSites}, false);

    const auto refresh = headless(Bus::none, {"refresh"});
    EXPECT_EQ(refresh.code, 1) << refresh.out << refresh.err;
    EXPECT_NE(refresh.err.find("not signed in"), std::string::npos) << refresh.err;
    // The answer that came after the command was done was still taken in and kept.
    EXPECT_FALSE(filesHolding("site_catalog").empty());
}

}  // namespace
}  // namespace nimbra::test
