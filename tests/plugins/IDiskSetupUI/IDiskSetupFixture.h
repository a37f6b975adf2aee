/*
 * Shared ground for the tests of the online disk's set-up: a WebDAV server with a small folder
 * tree, a window to hold controller views, and helpers to read alerts and tree items. SetUp starts
 * the server and prepares the tree before a test body runs. A test then calls make(), which puts a
 * controller's view into the window and fills in the server's account. Alerts are looked up on
 * that window, so a view has to be placed in it before takeAlert can find them.
 */
#pragma once
// The set-up controllers of the online disk against the WebDAV stand-in.
#include "RViDiskAddController.h"
#include "RViDiskBrowserController.h"
#include "RViDiskChangeController.h"
#include "RViDiskSettingsView.h"
#include "RVNewFolderPanelController.h"

#include "kit/filemanagers/RVWebDAVClient.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebDAVServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace IDiskSetupTest {

using TestSupport::WebDAVServer;

inline std::shared_ptr<const RVStringsTable> strings()
{
    return RVStringsTable::forResourceFolder(QStringLiteral(IDISK_SETUP_STRINGS_DIR));
}

// The alert the controller put up on its view's window, closed after reading.
inline QString takeAlert(QWidget *view)
{
    QString text;
    // Every matching box is closed and deleted, but only the first non-empty text is kept, as
    // "message|informative text". Without an alert the result is empty. findChildren returns a
    // list of its own, so deleting boxes inside the loop does not disturb it.
    for (QMessageBox *box : view->window()->findChildren<QMessageBox *>(QStringLiteral("RVAlertSheet"))) {
        if (text.isEmpty())
            text = box->text() + QLatin1Char('|') + box->informativeText();
        box->done(0);
        delete box;
    }
    return text;
}

// Looks at the direct children only, by the text of column 0. A null parent gives null, so lookups
// can be chained.
inline QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

class IDiskSetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() answers with an error text, and an empty one means success. A failure here ends
        // SetUp, and the test body is not run.
        ASSERT_EQ(m_server.start(), QString());
        // Has to be set before a controller sends its first request to the server.
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_server.caFile()));
        QDir().mkpath(m_server.rootFolder() + QStringLiteral("/Backups/Old plans"));
        QDir().mkpath(m_server.rootFolder() + QStringLiteral("/Photos"));
        QDir().mkpath(m_server.rootFolder() + QStringLiteral("/.hidden"));
        QFile f(m_server.rootFolder() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        m_window.resize(640, 380);
        new QVBoxLayout(&m_window);
    }

    // The controller's view inside a window, filled with the stand-in's account.
    template <typename Controller>
    std::unique_ptr<Controller> make(const QString &password)
    {
        auto controller = std::make_unique<Controller>(strings());
        // Comes before the settings, because a controller may start its account check, and so
        // report a result, as soon as it receives them.
        m_window.layout()->addWidget(controller->settingsView());
        m_window.show();
        controller->setDeviceSettings({{QStringLiteral("host"), m_server.address()},
                                       {QStringLiteral("userDomain"), QStringLiteral("ignored")},
                                       {QStringLiteral("userName"), m_server.user()},
                                       {QStringLiteral("password"), password}});
        return controller;
    }

    // The order of the members matters: the server's folder lies inside m_folder, which must
    // therefore be built first and, since destruction runs backwards, removed last.
    TestSupport::TemporaryFolder m_folder;
    WebDAVServer m_server{WebDAVServer::Kind::StandIn, m_folder.filePath(QStringLiteral("server"))};
    QWidget m_window;
};

} // namespace IDiskSetupTest
