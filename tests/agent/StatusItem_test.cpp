/*
 * Puts the status item into a real tray and works its menu over D-Bus, as a desktop panel would.
 * Without an X display the test starts this same program again under a virtual one and judges it
 * by exit code and output. In that run the watcher's log shows how often the item registered and
 * under which service; that service is asked for the menu layout, and an id from the layout is
 * used to send a click back to the QAction in this process.
 */
#include "agent/RVStatusItemController.h"
#include "agent/RVStatusItemMenu.h"

#include "tests/agent/AgentTestSession.h"
#include "tests/support/BusTestSupport.h"

#include <QAction>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QApplication>
#include <QDBusPendingCall>
#include <QStyle>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QFile>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

// The registered item "<service> <path>" from the stand-in watcher's log.
QStringList registeredItems()
{
    QFile log(AgentTest::folder().filePath(QStringLiteral("status-notifier.log")));
    // A log that does not exist yet counts as no registrations, so callers can poll from the
    // start. Each line that is not empty is one registration, so a double one shows as two
    // entries.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The ids and labels of a dbusmenu layout's children.
QHash<QString, int> menuLabels(const QDBusArgument &layout)
{
    QHash<QString, int> labels;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        // A child is a variant that holds the same structure as its parent: id, properties,
        // children. It is therefore read through an argument of its own, apart from the cursor of
        // the outer array.
        const QDBusArgument childLayout = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        childLayout.beginStructure();
        childLayout >> childId >> childProperties;
        // The grandchildren are closed unread: only the top level of the menu ends up in the
        // result.
        childLayout.beginArray();
        childLayout.endArray();
        childLayout.endStructure();
        // Mnemonic marks are removed so that a plain title finds its id. Entries with the same
        // label, or with none, share a key and the last one stays.
        labels.insert(childProperties.value(QStringLiteral("label")).toString().remove(QLatin1Char('&')), childId);
    }
    layout.endArray();
    layout.endStructure();
    return labels;
}

} // namespace

TEST(StatusItem, ShowsOnceThroughTheTrayAndItsMenuActsFromThere)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // A tray needs a display: the case runs again in a program of its own on a virtual one.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is missing";
        QProcess inner;
        // kInnerRun is not added, so the child's main() sets up a bus, a watcher and a home of its
        // own. It keeps "xcb" because it sets a platform only when none is given, and so it does
        // not come into this branch again.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // the display libraries keep what they load
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(QStringLiteral(RAVLO_SOURCE_DIR "/tests/support/with-display"), {QCoreApplication::applicationFilePath(),
                                                 QStringLiteral("--gtest_filter=StatusItem.ShowsOnceThroughTheTrayAndItsMenuActsFromThere")});
        ASSERT_TRUE(inner.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(inner.readAll());
        EXPECT_EQ(inner.exitCode(), 0) << qPrintable(out);
        // Exit code 0 is not enough: a skipped case or a filter that matches nothing also ends
        // with 0. This line appears only if the one case ran and passed.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
        return;
    }
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the tray host on the bus was not found";
    QMenu *menu = RVStatusItemMenu::statusItemMenuWithTarget(nullptr, nullptr);
    RVStatusItemController &controller = RVStatusItemController::sharedInstance();
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    controller.setUpStatusItemWithImage(icon, menu);
    // Setting up twice must not give two items; the count of registrations below checks it.
    controller.setUpStatusItemWithImage(icon, menu);
    ASSERT_TRUE(BusTestSupport::waitUntil([] { return !registeredItems().isEmpty(); }));
    // The wait above ends with the first registration, so a second one gets 300 ms more to reach
    // the log.
    BusTestSupport::spin(300);
    const QStringList items = registeredItems();
    ASSERT_EQ(items.size(), 1) << qPrintable(items.join(QLatin1Char('|')));
    const QString service = items.first().section(QLatin1Char(' '), 0, 0);

    // The menu as the tray host reads it, and a click from there.
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                                      QStringLiteral("GetLayout"));
    // Parent 0 is the root of the menu, depth -1 asks for all levels, and an empty list of names
    // asks for all properties.
    get.setArguments({0, -1, QStringList()});
    // Asked without blocking: the item is served by this very process.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get, 5000);
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return pending.isFinished(); }, 6000));
    const QDBusMessage layout = pending.reply();
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << qPrintable(layout.errorMessage());
    // Argument 0 of the reply is the layout's revision; the tree itself is argument 1.
    const QHash<QString, int> labels = menuLabels(layout.arguments().value(1).value<QDBusArgument>());
    for (const char *title : {"Start Background Service", "Restore Files", "Disable Notifications", "Auto Delete",
                              "Pause All Backups", "Open Ravlo Backup"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(title))) << title;
    QAction *pause = RVStatusItemMenu::itemWithTag(menu, RVStatusItemMenu::PauseAllBackups);
    int triggered = 0;
    QObject::connect(pause, &QAction::triggered, pause, [&] { ++triggered; });
    QDBusMessage event = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    // The id comes from the layout just read, not from the QAction, so the click takes the same
    // way as one from a panel. The event's data is a variant that has to be present even though a
    // click has nothing to say in it.
    event.setArguments({labels.value(QStringLiteral("Pause All Backups")), QStringLiteral("clicked"),
                        QVariant::fromValue(QDBusVariant(0)), uint(QDateTime::currentSecsSinceEpoch())});
    QDBusConnection::sessionBus().asyncCall(event, 5000);
    EXPECT_TRUE(BusTestSupport::waitUntil([&] { return triggered == 1; }));

    controller.destroyStatusItem();
    // Destroying an item that is already gone has to be harmless. The menu is deleted only after
    // that, so the item does not outlive its menu while still shown.
    controller.destroyStatusItem();
    EXPECT_FALSE(controller.isVisible());
    delete menu;
}
