/*
 * Checks the desktop entry that starts the program at login: how the program path is quoted, how
 * the file is written, judged and removed, and which folder it goes to. Tests that touch the disk
 * hand Autostart a temporary folder as its config home, so the user's own autostart folder stays
 * as it is; the others only compute text or paths. enable() and disable() return an optional
 * error, so nullopt means success and a value that tests true is a failure.
 */
#include "App/Autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Shared/Base/PrivatePath.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::app {
namespace {

using test::TempDir;

// An unreadable file yields a marker text, so a comparison fails with something visible in its
// message.
std::string read(const std::filesystem::path& path) {
    return data::PrivatePath::readFile(path).value_or("<missing>");
}

// rfind with position 0 matches only at the start of a line, so a key such as TryExec is not taken
// for Exec. The value is returned still escaped, and empty if there is no such line.
std::string execLine(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return {};
}

// Restores an environment variable when the case ends.
struct ScopedEnv {
    // A null `value` unsets the variable, which is not the same as setting it to "". The name is
    // kept as a pointer, so it must outlive this object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied, because setenv may invalidate the pointer getenv returned.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, so it is removed again and not
        // left behind as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AutostartTest, ExecQuotesTheProgramPathByTheDesktopEntryRules) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Quoted arguments escape '"', '`', '$' and '\' with a backslash and '%' by doubling; the value
    // escape then doubles every backslash once more.
    const Case cases[] = {
        {"/usr/bin/NimbraVPN", R"("/usr/bin/NimbraVPN" --hidden)"},
        {"/home/a user/Nimbra VPN/NimbraVPN", R"("/home/a user/Nimbra VPN/NimbraVPN" --hidden)"},
        {R"(/opt/$HOME/a"b`c)", R"("/opt/\\$HOME/a\\"b\\`c" --hidden)"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash" --hidden)"},
        {"/opt/100%u/NimbraVPN", R"("/opt/100%%u/NimbraVPN" --hidden)"},
        {"/opt/semi;colon=x'#&|<>~*?()", R"x("/opt/semi;colon=x'#&|<>~*?()" --hidden)x"},
    };
    // Traced for '$': quoting gives \$, and the value escape makes that \\$. A single backslash
    // becomes two, then four. '%' becomes "%%" and gains no backslash, so the second step leaves
    // it alone.
    for (const auto& c : cases) {
        const auto text = Autostart::entryText(c.path);
        ASSERT_TRUE(text) << c.path;
        EXPECT_EQ(execLine(*text), c.exec) << c.path;
    }
    EXPECT_FALSE(Autostart::entryText("NimbraVPN")) << "a relative path names no program";
    // A raw newline would end the Exec line and turn the rest of the path into a line of its own.
    EXPECT_FALSE(Autostart::entryText("/opt/new\nline/NimbraVPN"));
    EXPECT_FALSE(Autostart::entryText("/opt/tab\there"));
}

TEST(AutostartTest, EnableWritesAReadableEntryAndDisableRemovesIt) {
    TempDir dir;
    // "config" does not exist yet, so enable() has to create it as well as the autostart folder
    // inside it.
    const Autostart autostart("/opt/Nimbra VPN/NimbraVPN", dir.path / "config");
    const auto entry = dir.path / "config" / "autostart" / "nimbra-vpn.desktop";
    ASSERT_EQ(autostart.entryPath(), entry);
    EXPECT_FALSE(autostart.isEnabled());

    // Under this mask a file created with 0644 would end up 0600, so the check below passes only
    // if the mode is set regardless of it. The mask belongs to the whole process and is put back
    // before the first assertion that could leave the test.
    const mode_t oldMask = ::umask(077);
    const auto enabled = autostart.enable();
    ::umask(oldMask);
    ASSERT_EQ(enabled, std::nullopt);
    EXPECT_TRUE(autostart.isEnabled());
    const auto text = read(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
    EXPECT_EQ(execLine(text), R"("/opt/Nimbra VPN/NimbraVPN" --hidden)");
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // The mask 07777 strips the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "whatever the umask";
    ASSERT_EQ(::stat(entry.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a missing folder is made private";
    // Enabling again replaces the entry in one step and leaves no temporary file behind.
    ASSERT_EQ(autostart.enable(), std::nullopt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    EXPECT_EQ(autostart.disable(), std::nullopt);
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(autostart.disable(), std::nullopt) << "removing a missing entry succeeds";
}

TEST(AutostartTest, AnEntryTheDesktopWasToldToSkipCountsAsOff) {
    TempDir dir;
    const Autostart autostart("/usr/bin/NimbraVPN", dir.path);
    std::filesystem::create_directories(dir.path / "autostart");
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Each round truncates the file, so only one of the two keys is present at a time. The
        // temporary stream closes at the end of the statement, so the text is on disk before
        // isEnabled() reads it.
        std::ofstream(autostart.entryPath()) << "[Desktop Entry]\nExec=NimbraVPN\n" << line << "\n";
        EXPECT_FALSE(autostart.isEnabled()) << line;
    }
    ASSERT_EQ(autostart.enable(), std::nullopt);
    EXPECT_TRUE(autostart.isEnabled()) << "enabling writes our own entry over it";
}

TEST(AutostartTest, FailuresAreDescribed) {
    TempDir dir;
    // "config" is a file, so the autostart folder cannot be made.
    dir.put("config", "");
    // A file in the folder's place stops even root, whom missing permissions would not.
    const Autostart autostart("/usr/bin/NimbraVPN", dir.path / "config");
    const auto error = autostart.enable();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find((dir.path / "config" / "autostart").string()), std::string::npos)
        << *error;
    EXPECT_FALSE(autostart.isEnabled());
    // The folder is usable here, so the error can only come from the relative program path.
    EXPECT_TRUE(Autostart("relative/NimbraVPN", dir.path).enable());
}

TEST(AutostartTest, ConfigHomeFollowsTheBaseDirectoryRules) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(Autostart::configHomeFromEnvironment(), "/srv/config");
        // Without a second argument the config home is taken from the environment.
        EXPECT_EQ(Autostart("/usr/bin/NimbraVPN").entryPath(),
                  "/srv/config/autostart/nimbra-vpn.desktop");
    }
    // Unset, empty or relative: the default under the home folder.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        // Built anew in each round, so every value starts from the restored variable.
        ScopedEnv config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(Autostart::configHomeFromEnvironment(), "/home/someone/.config")
            << (value ? value : "(unset)");
    }
}

}  // namespace
}  // namespace nimbra::app
