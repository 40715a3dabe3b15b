#include <gtest/gtest.h>

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>

#include "App/VPN/SystemdDaemonRegistrar.hpp"
#include "Shared/Base/PrivatePath.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace {

// Runs the installed polkit rule in a JavaScript engine with polkit's objects stood in for:
// `check(actionId, details, groups, local, active)` answers what the rule returns.
class PolkitRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        nimbra::test::ensureApp();
        engine_ = std::make_unique<QJSEngine>();
        const auto rule =
            nimbra::data::PrivatePath::readFile(NIMBRA_SOURCE_DIR "/packaging/50-nimbra-vpn.rules");
        ASSERT_TRUE(rule);
        // The three pieces are evaluated as one program because the rule calls polkit.addRule
        // while it loads, so polkit has to exist first. The value of the whole script is its last
        // expression, rules.length.
        const auto loaded = engine_->evaluate(QStringLiteral(R"(
            var rules = [];
            var polkit = {
                Result: {YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin", NOT_HANDLED: null},
                addRule: function (f) { rules.push(f); }
            };
        )") + QString::fromStdString(*rule) + QStringLiteral(R"(
            function check(id, details, groups, local, active) {
                var action = {id: id, lookup: function (key) { return details[key]; }};
                var subject = {local: local, active: active,
                               isInGroup: function (g) { return groups.indexOf(g) >= 0; }};
                var result = rules[0](action, subject);
                return result === undefined || result === null ? "not handled" : result;
            }
            rules.length;
        )"));
        // A syntax error or an exception in the rule arrives here as an error value, not as a C++
        // exception.
        ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
        // The script's check() runs rules[0] alone, so a second addRule would go untested without
        // this count.
        ASSERT_EQ(loaded.toInt(), 1);
    }

    // The defaults describe a caller who should be granted: in the group, local and active. A test
    // then names only what it varies.
    std::string check(const QString& id, const QJsonObject& details,
                      const QStringList& groups = {"users", "nimbra-vpn"}, bool local = true,
                      bool active = true) {
        auto fn = engine_->globalObject().property("check");
        const auto result = fn.call({id, engine_->toScriptValue(details.toVariantMap()),
                                     engine_->toScriptValue(groups), local, active});
        // A rule that throws must not look like a decision. The "error: " text equals neither
        // "yes" nor "not handled", so the test fails and shows the message.
        if (result.isError()) return "error: " + result.toString().toStdString();
        return result.toString().toStdString();
    }

    std::unique_ptr<QJSEngine> engine_;
};

const QString kManageUnits = "org.freedesktop.systemd1.manage-units";
const QString kExec = "org.freedesktop.policykit.exec";

QJsonObject unitDetails(const QString& unit, const QString& verb) {
    return {{"unit", unit}, {"verb", verb}};
}

// The command line is the program, one blank and the arguments: "/usr/bin/systemctl" with "enable
// --now x" gives "/usr/bin/systemctl enable --now x".
QJsonObject execDetails(const QString& program, const QString& arguments) {
    return {{"program", program}, {"command_line", program + " " + arguments}, {"user", "root"}};
}

TEST_F(PolkitRuleTest, TheGroupStartsAndStopsTheDaemonUnitsWithoutAPassword) {
    // Both units are tried with each of the three verbs, six grants in all.
    for (const char* unit : {"nimbra-daemon.service", "nimbra-daemon.socket"}) {
        for (const char* verb : {"start", "stop", "restart"}) {
            EXPECT_EQ(check(kManageUnits, unitDetails(unit, verb)), "yes") << unit << " " << verb;
        }
    }
}

// The registrar's own unit names, so a rename there shows here.
TEST_F(PolkitRuleTest, TheCommandsTheApplicationRunsThroughPkexecAreAllowed) {
    using nimbra::vpn::SystemdDaemonRegistrar;
    const QString socket = SystemdDaemonRegistrar::socketUnit;
    const QString service = SystemdDaemonRegistrar::serviceUnit;
    for (const char* program : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        EXPECT_EQ(check(kExec, execDetails(program, "enable --now " + socket)), "yes");
        // The argument order matters to this check: the socket unit comes first, then the service.
        EXPECT_EQ(check(kExec, execDetails(program, "disable --now " + socket + " " + service)),
                  "yes");
    }
}

TEST_F(PolkitRuleTest, EverythingElseIsLeftToPolkitsDefaults) {
    struct Case {
        const char* what;
        QString id;
        QJsonObject details;
        // Rows that end after the details keep these defaults, a local and active group member, so
        // the refusal can only come from the action itself.
        QStringList groups = {"nimbra-vpn"};
        bool local = true;
        bool active = true;
    };
    const Case cases[] = {
        {"another unit", kManageUnits, unitDetails("ssh.service", "stop")},
        {"a unit named like ours", kManageUnits, unitDetails("nimbra-daemon.service.d", "start")},
        {"another verb", kManageUnits, unitDetails("nimbra-daemon.service", "set-property")},
        {"no unit given", kManageUnits, {{"verb", "start"}}},
        {"unit files carry no unit name", "org.freedesktop.systemd1.manage-unit-files", {}},
        {"unit files even when named", "org.freedesktop.systemd1.manage-unit-files",
         unitDetails("nimbra-daemon.service", "enable")},
        {"a daemon reload", "org.freedesktop.systemd1.reload-daemon", {}},
        {"not in the group", kManageUnits, unitDetails("nimbra-daemon.socket", "start"), {"users"}},
        {"a remote session",
         kManageUnits,
         unitDetails("nimbra-daemon.socket", "start"),
         {"nimbra-vpn"},
         false},
        {"an inactive session",
         kManageUnits,
         unitDetails("nimbra-daemon.socket", "start"),
         {"nimbra-vpn"},
         true,
         false},
        {"linking a unit file from anywhere", kExec,
         execDetails("/usr/bin/systemctl", "link /home/u/nimbra-daemon.service")},
        {"another unit after ours", kExec,
         execDetails("/usr/bin/systemctl", "enable --now nimbra-daemon.socket ssh.service")},
        {"an option more", kExec,
         execDetails("/usr/bin/systemctl", "enable --now nimbra-daemon.socket --root=/home/u")},
        {"another systemctl", kExec,
         execDetails("/tmp/systemctl", "enable --now nimbra-daemon.socket")},
        {"another program", kExec, execDetails("/usr/bin/bash", "-c id")},
        {"as another user", kExec,
         [] {
             // Starts from a command that is granted for root and changes the user alone, so the
             // user is the one reason left for the refusal.
             auto details = execDetails("/usr/bin/systemctl", "enable --now nimbra-daemon.socket");
             details["user"] = "nobody";
             return details;
         }()},
        {"pkexec not in the group",
         kExec,
         execDetails("/usr/bin/systemctl", "enable --now nimbra-daemon.socket"),
         {"users"}},
    };
    for (const auto& c : cases) {
        // The verdict has to be "not handled" and not "no", because an explicit "no" would
        // override what polkit does by default.
        EXPECT_EQ(check(c.id, c.details, c.groups, c.local, c.active), "not handled") << c.what;
    }
}

}  // namespace
