#pragma once
// What the photo set-up tests share: a private system root and home, the first photo service's
// stand-in, the browser replaced by a recorder of the links it was asked to open, and waiting
// on conditions while the event loop runs.
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVHTTPTransfer.h"
#include "tests/support/PhotoPeer.h"
#include "tests/support/TestSupport.h"
#include "uikit/RVStringsTable.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace PhotoSetupTest {

using TestSupport::PhotoPeer;

// Receives the links the controllers open "in the browser".
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

inline std::shared_ptr<const RVStringsTable> flickrStrings()
{
    return RVStringsTable::forResourceFolder(QStringLiteral(FLICKR_SETUP_STRINGS_DIR));
}

inline std::shared_ptr<const RVStringsTable> shutterflyStrings()
{
    return RVStringsTable::forResourceFolder(QStringLiteral(SHUTTERFLY_SETUP_STRINGS_DIR));
}

// The text of the alert put up on the window of `view` ("" when none), closed after reading.
inline QString takeAlert(QWidget *view)
{
    QString text;
    for (QMessageBox *box : view->window()->findChildren<QMessageBox *>(QStringLiteral("RVAlertSheet"))) {
        if (text.isEmpty())
            text = box->text();
        box->done(0);
        delete box;
    }
    return text;
}

class PhotoSetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldRoot = qgetenv("RAVLO_ROOT");
        m_oldHome = qgetenv("HOME");
        qputenv("RAVLO_ROOT", QFile::encodeName(m_root.filePath(QStringLiteral("root"))));
        qputenv("HOME", QFile::encodeName(m_root.filePath(QStringLiteral("home"))));
        m_peer = std::make_unique<PhotoPeer>(PhotoPeer::Service::Flickr, m_root.filePath(QStringLiteral("peer")));
        ASSERT_EQ(m_peer->start(), QString());
        ASSERT_TRUE(m_peer->writeSettings(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder()));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
        m_window.resize(560, 360);
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        qputenv("RAVLO_ROOT", m_oldRoot);
        qputenv("HOME", m_oldHome);
    }

    QString accountsFile() const { return m_root.filePath(QStringLiteral("home/FlickrTokens/FlickrTokens.plist")); }

    // What the user does in the browser: opens the sign-in page, which approves the frob.
    bool approveInBrowser(const QUrl &link) const
    {
        RVHTTPTransfer::Options options;
        options.caFile = m_peer->caFile();
        const auto answer = RVHTTPTransfer::get(link.toString(), options);
        return answer.transferred && answer.status == 200;
    }

    TestSupport::TemporaryFolder m_root;
    std::unique_ptr<PhotoPeer> m_peer;
    BrowserRecorder m_browser;
    QWidget m_window;
    QByteArray m_oldRoot;
    QByteArray m_oldHome;
};

} // namespace PhotoSetupTest
