/*
 * Posts notices through the centre and checks what reached the notification server, above all the
 * id each Notify asks to replace. The fixture starts a bus, connects to it, starts the server and
 * only then builds the centre on the same connection. post() refills the one registered notice and
 * sends it; the tests then poll the server's record or the centre's id for an identifier, since
 * both change only after messages have travelled over the bus.
 */
#include "agent/RVGrowlNotificationCenter.h"

#include "tests/agent/NotificationServer.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

// The notice centre against a notification server on a bus of the test's own.
class NoticeCentre : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_session.startBus(), QString());
        const QString address = m_session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // Held by pointer because it can only be made once the bus has an address. The connection
        // name is shared by the whole process, so TearDown has to drop exactly this one before the
        // next test connects to a bus of its own.
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("notice-centre-test")));
        ASSERT_TRUE(m_bus->isConnected());
        ASSERT_EQ(m_server.start(m_session.environment(), *m_bus), QString());
        m_centre = std::make_unique<RVGrowlNotificationCenter>(*m_bus);
        m_centre->setApplicationName(QStringLiteral("Sorvane"));
        m_centre->addNotificationWithName(QStringLiteral("Kind"), QStringLiteral("Sorvane"), QStringLiteral("first"));
    }
    void TearDown() override
    {
        // The centre goes first, while the connection it was given is still open.
        m_centre.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notice-centre-test"));
    }

    // Changes the registered notice in place, so the identifier and not the object tells one
    // bubble from another. A failed ASSERT here leaves only this helper; the calling test goes on.
    void post(const QString &identifier, const QString &text)
    {
        RVGrowlNotification *notice = m_centre->notificationWithName(QStringLiteral("Kind"));
        ASSERT_NE(notice, nullptr);
        notice->setIdentifier(identifier);
        notice->setDescription(text);
        m_centre->postNotificationWithName(QStringLiteral("Kind"));
    }

    TestSupport::TemporaryFolder m_folder;
    // Needs m_folder's path, so it has to be declared after it. Destruction runs the other way:
    // the centre and the server go before the session, and the folder goes last.
    TestSupport::DaemonSession m_session{m_folder.path()};
    std::unique_ptr<QDBusConnection> m_bus;
    NotificationServer m_server;
    std::unique_ptr<RVGrowlNotificationCenter> m_centre;
};

TEST_F(NoticeCentre, ANoticeReplacesTheBubbleOfItsIdentifierAndOnlyThatOne)
{
    post(QStringLiteral("plan-1"), QStringLiteral("one"));
    // Posts made before the server answered the first one still replace it, not stack on it.
    post(QStringLiteral("plan-1"), QStringLiteral("two"));
    post(QStringLiteral("plan-1"), QStringLiteral("three"));
    // Once "three" is recorded the replacement is over, so the post for the other identifier comes
    // third in the record and the indexes below are fixed.
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_server.callsWith(QStringLiteral("three")).size() == 1; }));
    post(QStringLiteral("plan-2"), QStringLiteral("other plan"));
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_server.callsWith(QStringLiteral("other plan")).size() == 1; }));

    const QList<NotifyCall> calls = m_server.notifyCalls();
    // "two" was superseded by "three" while waiting: never sent.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.at(0).replacesId, 0u);
    EXPECT_EQ(calls.at(0).appName, QStringLiteral("Sorvane"));
    EXPECT_EQ(calls.at(0).summary, QStringLiteral("Sorvane"));
    // The id the server gave to "one". "three" has to carry the same id as its replacesId and keep
    // it, which is why it can be read after both were sent.
    const uint first = m_centre->notificationIdFor(QStringLiteral("plan-1"));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(calls.at(1).replacesId, first);
    EXPECT_EQ(calls.at(1).body, QStringLiteral("three"));
    EXPECT_EQ(calls.at(2).replacesId, 0u);
    EXPECT_NE(m_centre->notificationIdFor(QStringLiteral("plan-2")), first);

    // A bubble the server closed is shown anew, not replaced.
    QDBusMessage close = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("CloseNotification"));
    close.setArguments({first});
    m_bus->call(close);
    // The reply to CloseNotification does not show that the centre has dealt with the closing, so
    // its id is polled until it falls back to 0. Posting earlier could still ask to replace the
    // closed bubble.
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_centre->notificationIdFor(QStringLiteral("plan-1")) == 0; }));
    post(QStringLiteral("plan-1"), QStringLiteral("after close"));
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_server.callsWith(QStringLiteral("after close")).size() == 1; }));
    EXPECT_EQ(m_server.callsWith(QStringLiteral("after close")).at(0).replacesId, 0u);

    // An unregistered name shows nothing.
    m_centre->postNotificationWithName(QStringLiteral("Unknown"));
    // There is no event to wait for when nothing should happen, so a stray call gets 200 ms to
    // arrive. The four recorded calls are "one", "three", "other plan" and "after close".
    BusTestSupport::spin(200);
    EXPECT_EQ(m_server.notifyCalls().size(), 4);
}

TEST_F(NoticeCentre, NoServerMeansNothingShownAndNoHang)
{
    m_server.stop();
    // The bus drops the name only when it notices the lost connection, so the posts wait for that;
    // otherwise the first could still be addressed to the stopped server.
    ASSERT_TRUE(BusTestSupport::waitUntil(
        [this] { return !m_bus->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }));
    post(QStringLiteral("plan-1"), QStringLiteral("nobody listens"));
    post(QStringLiteral("plan-1"), QStringLiteral("still nobody"));
    EXPECT_TRUE(BusTestSupport::waitUntil([this] { return m_centre->notificationIdFor(QStringLiteral("plan-1")) == 0; }));
    // The id may be 0 at once, before any answer has come. Looking again after 300 ms also catches
    // an id that is set late, or a second post that is held back and then counted as shown.
    BusTestSupport::spin(300);
    EXPECT_EQ(m_centre->notificationIdFor(QStringLiteral("plan-1")), 0u);
}
