/*
 * Exercises the notification client against a fake server living in the same process, with the
 * real session bus between them. A test posts through the client and reads what the server
 * recorded, then has the server emit signals and watches the client's activated signal through a
 * spy. Each test gets a fresh server that counts ids from 7, so the literals 7 and 8 below are the
 * first two new notifications of a test. Signals are handled only while the event loop runs, so
 * tests pump it before they check. The last two tests cover a bus without a service and a process
 * without a bus.
 */
#include "App/FreedesktopNotifications.hpp"

#include <vector>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtGlobal>

#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::app {
namespace {

const QString kName = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification server on a connection of its own: records each Notify, hands out ids from 7 on
// (the replaced one's id when asked to replace) and emits the server's signals when told.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    // The connection name is fixed, so only one server may live at a time. Being separate from
    // sessionBus(), it makes the client's calls and the signals really cross the bus.
    FakeNotificationServer()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("fake-notification-server"))) {}
    // The service name must be given up here: FreedesktopNotificationsNoService asserts that
    // nobody owns it and may run later in the same process.
    ~FakeNotificationServer() override {
        bus_.unregisterService(kName);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    // The object is registered before the name, so whoever sees the name can already call Notify.
    // False means no bus, or that the path or the name could not be taken.
    bool start() {
        return bus_.isConnected() &&
               bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
               bus_.registerService(kName);
    }

    // Sending only queues the signal. The client sees it in a later turn of the event loop, so a
    // check made straight after this call would be too early.
    void emitSignal(const QString& name, const QList<QVariant>& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kName, name);
        signal.setArguments(arguments);
        bus_.send(signal);
    }
    void invoke(uint id, const QString& action = QStringLiteral("default")) {
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
    }
    // Both arguments are unsigned, which gives the signal the signature "uu"; a plain 2 would make
    // it "ui".
    void close(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, 2u}); }

    std::vector<Call> calls;

public slots:
    // The parameter types form the D-Bus signature that a call must match, so changing one makes
    // the client's call fail. A replacing call gets its own id back and uses up no new one: new,
    // new, replace 7, new yields 7, 8, 7, 9.
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.push_back({appName, replacesId, icon, summary, body, actions, hints, timeout});
        return replacesId != 0 ? replacesId : nextId_++;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

private:
    QDBusConnection bus_;
    uint nextId_ = 7;
};

// What went to the system log while a test ran.
std::vector<QString>* logged = nullptr;
// Qt accepts only a plain function here, so the target vector is reached through the global
// `logged`. Messages of every type are kept, so a test that expects one line also fails on an
// unrelated Qt warning.
void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (logged) logged->push_back(message);
}

// Diverts Qt's log into `lines` for its lifetime. Captures must not be nested: the inner one
// clears `logged` when it ends, and the outer one would then collect nothing.
class LogCapture {
public:
    LogCapture() {
        logged = &lines;
        previous_ = qInstallMessageHandler(collect);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        logged = nullptr;
    }
    std::vector<QString> lines;

private:
    QtMessageHandler previous_;
};

UserNotification notice(std::string identifier, std::string title = "Title",
                        std::string body = "Body", std::map<std::string, std::string> info = {}) {
    return {std::move(identifier), std::move(title), std::move(body), std::move(info)};
}

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under run-with-bus.sh)";
        ASSERT_TRUE(server.start());
    }

    // waitFor keeps the event loop turning until the post is done. The server's Notify slot runs
    // on this same thread, so a wait that blocked the loop would keep the call from being
    // answered.
    bool post(UserNotification notification) {
        return QCoro::waitFor(notifications.post(std::move(notification)));
    }
    // Signals from one sender arrive in order: once `witness` (a live id) is reported clicked, the
    // server's earlier signals have been handled.
    void settle(QSignalSpy& activated, uint witness) {
        // The witness click itself adds one to the spy, which later counts and indexes must
        // include.
        const auto before = activated.count();
        server.invoke(witness);
        ASSERT_TRUE(test::pumpUntil([&] { return activated.count() > before; }));
    }

    // The server is declared first, so the client is destroyed while the server still exists. Both
    // are built before SetUp calls start(), so the client has to cope with a service that appears
    // after its construction.
    FakeNotificationServer server;
    FreedesktopNotifications notifications;
};

TEST_F(FreedesktopNotificationsTest,
       NotifyCarriesEscapedBodyActionsHintsAndReplacesTheSameIdentifier) {
    // The existing "&amp;" is escaped once more, to "&amp;amp;", so that a server that reads
    // markup in the body shows the text exactly as it was given.
    ASSERT_TRUE(post(notice("cabinet_17", "Tom & <Jerry>", "a < b & c > d; &amp; stays text")));
    ASSERT_EQ(server.calls.size(), 1u);
    const auto& first = server.calls[0];
    EXPECT_EQ(first.appName, "Nimbra VPN");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, "Tom & <Jerry>") << "the summary is plain text to the server";
    EXPECT_EQ(first.body, "a &lt; b &amp; c &gt; d; &amp;amp; stays text");
    // The list alternates action key and label. This key is the one invoke() sends by default.
    EXPECT_EQ(first.actions, (QStringList{"default", ""}));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "nimbra-vpn");
    EXPECT_EQ(first.hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_EQ(first.timeout, -1);

    ASSERT_TRUE(post(notice("traffic_50")));
    ASSERT_TRUE(post(notice("cabinet_17", "Newer")));
    ASSERT_EQ(server.calls.size(), 3u);
    EXPECT_EQ(server.calls[1].replacesId, 0u) << "another identifier is a notification of its own";
    EXPECT_EQ(server.calls[2].replacesId, 7u) << "the server's id for the same identifier";

    // Once the server closed it, the identifier starts a new notification.
    QSignalSpy activated(&notifications, &UserNotifications::activated);
    server.close(7);
    // Id 8 is traffic_50, which is still open. Its click shows that the close of 7 was handled
    // before the next post.
    settle(activated, 8);
    ASSERT_TRUE(post(notice("cabinet_17")));
    EXPECT_EQ(server.calls.back().replacesId, 0u);
}

TEST_F(FreedesktopNotificationsTest, DefaultActionReportsTheIdentifierAndUserInfoUntilClosed) {
    QSignalSpy activated(&notifications, &UserNotifications::activated);
    ASSERT_TRUE(post(notice("cabinet_17", "T", "B", {{"cabinet_id", "17"}})));
    ASSERT_TRUE(post(notice("traffic_80")));

    server.invoke(7);
    ASSERT_TRUE(test::pumpUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated[0][0].toString(), "cabinet_17");
    EXPECT_EQ(activated[0][1].toMap(), (QVariantMap{{"cabinet_id", "17"}}));

    // Neither another action, nor an id we did not post, nor a closed one is reported.
    server.invoke(7, QStringLiteral("other"));
    server.invoke(99);
    server.close(7);
    server.invoke(7);
    settle(activated, 8);
    // One click from before plus the witness. Had a stray signal been reported, settle could have
    // stopped at it with the same count of 2, so the identifier below is what tells the two apart.
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated[1][0].toString(), "traffic_80");
}

TEST_F(FreedesktopNotificationsTest, RemembersOnlyTheNewestHundred) {
    QSignalSpy activated(&notifications, &UserNotifications::activated);
    // This makes 101 posts, n0 to n100, with ids 7 to 107: one more than is remembered, so only n0
    // drops out.
    for (int i = 0; i <= 100; ++i) ASSERT_TRUE(post(notice("n" + std::to_string(i))));

    server.invoke(7);  // the first, forgotten
    settle(activated, 8);
    ASSERT_EQ(activated.count(), 1);
    // n1, now the oldest, still answers, so no more than one was dropped.
    EXPECT_EQ(activated[0][0].toString(), "n1");

    ASSERT_TRUE(post(notice("n0")));
    // A forgotten identifier also loses its server id, so n0 starts a new notification instead of
    // replacing 7.
    EXPECT_EQ(server.calls.back().replacesId, 0u);
}

TEST(FreedesktopNotificationsNoService, PostsNothingAndSaysSoOnce) {
    test::ensureApp();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under run-with-bus.sh)";
    // Needs a bus without a notification service; on an ordinary desktop session this fails.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value());

    FreedesktopNotifications notifications;
    {
        LogCapture log;
        EXPECT_FALSE(QCoro::waitFor(notifications.post(notice("a"))));
        EXPECT_FALSE(QCoro::waitFor(notifications.post(notice("a"))));
        // A second object stays silent too: three refused posts on two objects leave a single
        // line.
        FreedesktopNotifications another;
        EXPECT_FALSE(QCoro::waitFor(another.post(notice("b"))));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0],
                  "desktop notifications: no notification service on the session bus; none will "
                  "be shown");
    }

    // Nothing was kept from the refused posts: the first one a server sees is new.
    FakeNotificationServer server;
    ASSERT_TRUE(server.start());
    // The same object that was refused twice now succeeds, so a missing service is not remembered
    // as final.
    EXPECT_TRUE(QCoro::waitFor(notifications.post(notice("a"))));
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].replacesId, 0u);
}

TEST(NoSessionBus, PostsNothingAndSaysSoOnce) {
    test::ensureApp();
    // Needs a process started without a session bus, where the tests above skip themselves, so one
    // run cannot cover both.
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    LogCapture log;
    FreedesktopNotifications notifications;
    EXPECT_FALSE(QCoro::waitFor(notifications.post(notice("a"))));
    EXPECT_FALSE(QCoro::waitFor(notifications.post(notice("a"))));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "desktop notifications: no session bus; none will be shown");
}

}  // namespace
}  // namespace nimbra::app

#include "FreedesktopNotificationsTest.moc"
