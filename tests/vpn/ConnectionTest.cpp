/*
 * Tests the mapping between connection failures and their text codes in both directions, and how
 * the manager exposes its state and failure to QML. The first test walks the enum through Qt's
 * meta-object data, so a newly added failure is covered without a change here. The others pin
 * single codes by name and check that the listed daemon codes are known.
 */
#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaProperty>

#include "App/VPN/Connection.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {
namespace {

using Failure = Connection::Failure;

TEST(ConnectionTest, EveryFailureHasItsWireCodeAndBack) {
    const QMetaEnum failures = QMetaEnum::fromType<Failure>();
    for (int i = 0; i < failures.keyCount(); ++i) {
        const auto failure = static_cast<Failure>(failures.value(i));
        const std::string_view code = Connection::code(failure);
        // These two have no code of their own, so the round trip cannot hold for them: an empty
        // code reads back as None.
        if (failure == Failure::None || failure == Failure::Other) {
            EXPECT_TRUE(code.empty()) << failures.key(i);
            continue;
        }
        ASSERT_FALSE(code.empty()) << failures.key(i);
        // The round trip also shows that no two failures share a code, since a shared code could
        // read back as only one of them.
        EXPECT_EQ(Connection::failureOf(code), failure) << code;
    }
    EXPECT_EQ(Connection::failureOf(""), Failure::None);
    // An unknown code must still count as a failure, so it becomes Other and not None.
    EXPECT_EQ(Connection::failureOf("something_new"), Failure::Other);
}

TEST(ConnectionTest, TheConnectionLayersCodesAndTheDaemonsPassThrough) {
    EXPECT_EQ(Connection::failureOf("no_servers"), Failure::NoServers);
    EXPECT_EQ(Connection::failureOf("bad_config"), Failure::BadConfig);
    EXPECT_EQ(Connection::failureOf("vpn_start_failed"), Failure::VpnStartFailed);
    EXPECT_EQ(Connection::failureOf("daemon_unreachable"), Failure::DaemonUnreachable);
    EXPECT_EQ(Connection::failureOf("tunnel_crashed"), Failure::TunnelCrashed);
    EXPECT_EQ(Connection::failureOf("daemon_approval_required"), Failure::DaemonApprovalRequired);
    EXPECT_EQ(Connection::failureOf("daemon_register_failed"), Failure::DaemonRegisterFailed);
    for (const auto daemon :
         {protocol::Failure::badRequest, protocol::Failure::cancelled,
          protocol::Failure::singboxMissing, protocol::Failure::configWriteFailed,
          protocol::Failure::badConfig, protocol::Failure::killSwitchFailed,
          protocol::Failure::killSwitchNoServers, protocol::Failure::startFailed,
          protocol::Failure::forbidden}) {
        const auto failure = Connection::failureOf(protocol::wireName(daemon));
        // An unknown code would give Other, so this shows that the daemon's code is known. Turning
        // it back must then yield the same text.
        EXPECT_NE(failure, Failure::Other) << protocol::wireName(daemon);
        EXPECT_EQ(Connection::code(failure), protocol::wireName(daemon));
    }
}

// QML binds to the state and failure as enums, each with its change signal.
TEST(ConnectionTest, TheManagerPublishesStateAndFailureAsEnums) {
    const QMetaObject& meta = VpnManager::staticMetaObject;
    for (const char* name : {"state", "failure"}) {
        // An unknown name gives index -1 and an invalid property, which the assertion below
        // catches before the other checks use it.
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.isEnumType()) << name;
        EXPECT_TRUE(property.hasNotifySignal()) << name;
    }
    // The enum check above would pass for any enum type, so the type's own name is compared too.
    EXPECT_STREQ(meta.property(meta.indexOfProperty("state")).enumerator().name(), "State");
    EXPECT_STREQ(meta.property(meta.indexOfProperty("failure")).enumerator().name(), "Failure");
}

}  // namespace
}  // namespace nimbra::vpn
