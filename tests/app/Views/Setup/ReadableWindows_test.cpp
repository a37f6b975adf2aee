// The assistant's windows as they open, at their own sizes: every destination kind in view, the
// items sheet over the assistant, alerts wide enough for their titles.
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "tests/support/BusTestSupport.h"
#include "uikit/RVAlertSheet.h"
#include "uikit/RVMessageBox.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {
// Goes through the application's top-level widgets and hands back the first visible one that is a
// T, or null when there is none. Hidden windows are passed over, so a T that was closed but not
// yet deleted does not count. The order of the widgets is not fixed: have just one T showing when
// this is called.
template <typename T>
T *openWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}
} // namespace

TEST(ReadableWindows, TheAssistantOpensWideEnoughForEveryKindAndItsSheetLiesOverIt)
{
    RVBackupPlanSetupPanelController::Target target;
    RVBackupPlanSetupPanelController *assistant =
        RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(nullptr, target);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(assistant));
    EXPECT_GE(assistant->width(), 760);

    // Goes through the real button, so the wiring from the click to the page change is tested too.
    QTest::mouseClick(assistant->continueButton(), Qt::LeftButton);
    ASSERT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));
    QListWidget *kinds = assistant->destinationPage()->devicesView();
    ASSERT_GE(kinds->count(), 3);
    // Pending layout work has to run first, or the scroll range and item rectangles read below
    // could date from before the page was shown.
    QApplication::processEvents();
    // The range starts at 0, so a maximum of 0 means the whole list fits across.
    EXPECT_EQ(kinds->horizontalScrollBar()->maximum(), 0) << "a kind hides behind a scroll bar";
    for (int i = 0; i < kinds->count(); ++i)
        EXPECT_TRUE(kinds->viewport()->rect().contains(kinds->visualItemRect(kinds->item(i)))) << i;

    // Forward from the destination: the items sheet, modal on the assistant and over it.
    assistant->selectPage(QStringLiteral("filesSelection"));
    auto *sheet = openWindow<RVItemsToBackupPanelController>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->parentWidget(), assistant);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Both are windows, so both geometries are in screen coordinates and compare directly, window
    // frames left out.
    EXPECT_TRUE(assistant->geometry().contains(sheet->geometry()))
        << sheet->geometry().x() << "," << sheet->geometry().y() << " not over " << assistant->geometry().x() << ","
        << assistant->geometry().y();
    sheet->onCancel();
    // The guard turns null when the assistant is destroyed, which the wait below looks for after
    // the close.
    QPointer<RVBackupPlanSetupPanelController> guard(assistant);
    assistant->close();
    waitUntil([&] { return guard.isNull(); });
}

TEST(ReadableWindows, AlertsAreWideEnoughForTheirTitles)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    const QString titles[] = {QStringLiteral("Ravlo Backup"), QStringLiteral("Passwords do not match"),
                              QStringLiteral("OK"), QStringLiteral("Incompatible backup plans detected")};
    for (const QString &title : titles) {
        // Held by a QPointer because the box goes away by itself once done; a plain pointer would
        // dangle in the wait below.
        QPointer<QMessageBox> box = RVAlertSheet::show(&window, title, QStringLiteral("Short."), QStringLiteral("OK"));
        box->setWindowTitle(title);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_GE(box->width(), RVMessageBox::widthForTitle(box, title)) << qPrintable(title);
        // Each box has to be gone before the next title gets its own.
        box->done(0);
        waitUntil([&] { return box.isNull(); });
    }
    // Parts changed after it was made (which makes its layout again) keep the room.
    auto *box = new RVMessageBox(QMessageBox::Warning, QStringLiteral("Password mismatch"), QMessageBox::Ok, &window);
    box->setInformativeText(QStringLiteral("Type the same password twice."));
    box->setIconPixmap(QPixmap(16, 16));
    box->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_GE(box->width(), RVMessageBox::widthForTitle(box, box->windowTitle()));
    // Deleted by hand while its parent still lives; a child takes itself off its parent's list, so
    // the window does not delete it again.
    delete box;
}
