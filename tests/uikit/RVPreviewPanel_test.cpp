/*
 * Drives the preview panel through its controller with real files and simulated keys, then looks
 * at what is shown. A test hands its files to setSourceURLs(), calls a display method and only
 * then fetches the panel from the static existingPreviewPanel(). Each test ends by closing the
 * panel, since the panel is reached through shared static access and not owned by the test.
 */
#include "uikit/RVPreviewPanel.h"
#include "uikit/RVQuickLookPanelController.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

// The QFile closes when the function returns, so the data is on disk before the URL is used.
QUrl makeFile(const TemporaryFolder &temp, const char *name, const QByteArray &data)
{
    QFile file(temp.filePath(QString::fromLatin1(name)));
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return QUrl::fromLocalFile(file.fileName());
}

} // namespace

TEST(RVPreviewPanel, ShowsImagesTextsAndOtherFilesAndStepsThroughThem)
{
    TemporaryFolder temp;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    picture.save(temp.filePath(QStringLiteral("picture.png")));
    const QUrl image = QUrl::fromLocalFile(temp.filePath(QStringLiteral("picture.png")));
    const QUrl text = makeFile(temp, "notes.txt", "first line\nsecond line\n");
    // The length is given because the data starts with a zero byte; measured as a C string it
    // would be empty.
    const QUrl other = makeFile(temp, "archive.bin", QByteArray("\x00\x01\x02\xff", 4));
    const QUrl fakeImage = makeFile(temp, "broken.png", "not a picture");
    const QUrl missing = QUrl::fromLocalFile(temp.filePath(QStringLiteral("gone.txt")));
    // Opening a named pipe for reading waits for a writer, and none comes here. The panel must
    // show plain information for it without hanging.
    ASSERT_EQ(mkfifo(QFile::encodeName(temp.filePath(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
    const QUrl pipe = QUrl::fromLocalFile(temp.filePath(QStringLiteral("pipe.txt")));

    RVQuickLookPanelController controller;
    ASSERT_TRUE(controller.quickLookUIFrameworkIsLoaded());
    EXPECT_FALSE(controller.panelIsOpen());
    controller.setSourceURLs({image, text, other, fakeImage, missing, pipe});
    controller.displayPanelWithFadeEffect();
    RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(controller.panelIsOpen());

    using Shown = RVPreviewPanel::Shown;
    // In the same order as the URLs above: the loop compares entry i with the panel at index i.
    const struct {
        Shown shown;
        const char *title;
    } expected[] = {{Shown::Image, "picture.png"}, {Shown::Text, "notes.txt"}, {Shown::Info, "archive.bin"},
                    {Shown::Info, "broken.png"},   {Shown::Info, "gone.txt"},  {Shown::Info, "pipe.txt"}};
    // The checks come before the key press, so the sixth press happens on the last file and must
    // not move on or wrap round.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(panel->currentIndex(), i);
        EXPECT_EQ(panel->shown(), expected[i].shown) << i;
        EXPECT_EQ(panel->shownTitle(), QString::fromLatin1(expected[i].title));
        QTest::keyClick(panel, Qt::Key_Right);
    }
    EXPECT_EQ(panel->currentIndex(), 5);   // stays on the last one
    // Either an emptied text view or one still holding the notes passes; text from another file
    // does not.
    EXPECT_TRUE(panel->findChild<QPlainTextEdit *>()->toPlainText().isEmpty() ||
                panel->findChild<QPlainTextEdit *>()->toPlainText().startsWith(QStringLiteral("first line")));
    QTest::keyClick(panel, Qt::Key_Left);
    EXPECT_EQ(panel->currentIndex(), 4);

    // A second display with other files starts at its first file.
    controller.setSourceURLs({text, image});
    // The panel is still open at index 4 here, so the 0 below shows that the position was reset.
    controller.displayPanelWithFadeEffect();
    EXPECT_EQ(panel->currentIndex(), 0);
    EXPECT_EQ(panel->shown(), Shown::Text);

    controller.closePanel();
    EXPECT_FALSE(controller.panelIsOpen());
}

TEST(RVPreviewPanel, ZoomRectangleStaysUntilTheNextZoom)
{
    RVQuickLookPanelController controller;
    controller.displayPanelWithZoomEffectFromRect(QRectF(10, 20, 30, 40));
    // A fade brings no rectangle of its own, so the one from the zoom must still be answered.
    controller.displayPanelWithFadeEffect();
    EXPECT_EQ(controller.previewPanel_frameForURL(RVPreviewPanel::existingPreviewPanel(), QUrl()), QRectF(10, 20, 30, 40));
    controller.closePanel();
}

TEST(RVPreviewPanel, WorksWhileADialogIsModal)
{
    TemporaryFolder temp;
    const QUrl text = makeFile(temp, "a.txt", "hello");
    QDialog dialog;
    bool reachable = false;
    // The timer fires once exec() runs its event loop, so the body runs while the dialog is modal.
    QTimer::singleShot(0, &dialog, [&] {
        RVQuickLookPanelController controller;
        controller.setSourceURLs({text});
        controller.displayPanelWithFadeEffect();
        RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel();
        // Not blocked by the modal dialog: it belongs to it.
        reachable = panel && panel->isVisible() && !panel->isHidden() && (dialog.isAncestorOf(panel) ||
                                                                          panel->parentWidget() == &dialog);
        controller.closePanel();
        // Ends exec(); without it the test would never get past that call.
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(reachable);

    // Shown again with no dialog running, it is a window of its own again.
    RVQuickLookPanelController controller;
    controller.setSourceURLs({text});
    controller.displayPanelWithFadeEffect();
    ASSERT_NE(RVPreviewPanel::existingPreviewPanel(), nullptr);
    // The dialog object still exists, but the panel must have left it: Qt deletes child widgets
    // with their parent.
    EXPECT_EQ(RVPreviewPanel::existingPreviewPanel()->parentWidget(), nullptr);
    EXPECT_TRUE(controller.panelIsOpen());
    controller.closePanel();
}
