// The restore windows' widgets offscreen: the folding split view and the check outline.
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVTogglableSplitView.h"
#include "tests/support/BusTestSupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using BusTestSupport::waitUntil;

namespace {

TEST(RestoreWidgets, SplitViewFoldsAndBringsBackThePaneAsItWas)
{
    RVTogglableSplitView split(Qt::Horizontal);
    split.addWidget(new QLabel(QStringLiteral("dates")));
    split.addWidget(new QLabel(QStringLiteral("files")));
    split.resize(800, 400);
    split.show();
    split.setSizes({300, 500});
    QCoreApplication::processEvents();
    const QList<int> before = split.sizes();

    // Two requests in a row run one after the other: fold, then unfold.
    split.setTogglingDuration(80);
    QSignalSpy finished(&split, &RVTogglableSplitView::toggleFinished);
    split.toggleFirstViewAnimating(true);
    split.toggleFirstViewAnimating(true);
    EXPECT_TRUE(split.isToggling());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 5000));
    EXPECT_FALSE(split.isToggling());
    EXPECT_EQ(split.sizes(), before);

    split.toggleFirstViewAnimating(false);
    EXPECT_TRUE(split.isPaneFolded(0));
    EXPECT_EQ(split.sizes().at(1), before.at(0) + before.at(1));
    split.toggleFirstViewAnimating(false);
    EXPECT_EQ(split.sizes(), before);
}

TEST(RestoreWidgets, OutlineTogglesChecksAndAsksForAPreviewWithTheSpaceKey)
{
    std::unique_ptr<RVRestoreFolderItem> root(RVRestoreFolderItem::rootItemForBackupPlanWithId(QStringLiteral("P"), nullptr));
    root->setEmptyChildren();
    for (const char *name : {"one.txt", "two.txt"}) {
        auto *file = new RVRestoreFolderItem(QString::fromLatin1(name), root.get(), QStringLiteral("P"), false, nullptr);
        file->setIsFile(true);
        file->setEmptyChildren();
        root->addFileInFolder(file);
    }
    using C = RVRestoreTreeModel::Column;
    RVRestoreTreeModel model({C::Name, C::Size, C::LastModified});
    int checks = 0;
    model.onCheck = [&](RVTreeFolderItem *item, bool on) {
        ++checks;
        on ? item->checkTreeFolderItem() : item->uncheckTreeFolderItem();
    };
    model.setRootItems({root.get()});
    RVCheckOutlineView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    view.expandAll();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // One click on the box of a row checks it (and its folder).
    const QModelIndex one = model.index(0, 0, model.index(0, 0));
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = view.visualRect(one);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(root->filesInFolder().first()->isSelected());
    EXPECT_TRUE(root->isSelected());

    // A click on the title only selects; the space key asks for a preview of the selection.
    QSignalSpy space(&view, &RVCheckOutlineView::spacePressed);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(1, 0, model.index(0, 0))).center() + QPoint(30, 0));
    EXPECT_EQ(checks, 1);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(space.count(), 1);
}

} // namespace
