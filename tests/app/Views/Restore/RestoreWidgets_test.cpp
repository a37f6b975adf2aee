// The restore windows' widgets offscreen: the folding split view, the check outline, and rows
// arriving in batches as inserted rows.
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVTogglableSplitView.h"
#include "tests/support/BusTestSupport.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using BusTestSupport::waitUntil;

namespace {

// The splitter is folded and unfolded twice, first animated and then at once, and must come back
// to the very sizes it had. Those sizes are measured after the first layout, so the comparison
// holds whatever width the splitter handle takes.
TEST(RestoreWidgets, SplitViewFoldsAndBringsBackThePaneAsItWas)
{
    RVTogglableSplitView split(Qt::Horizontal);
    split.addWidget(new QLabel(QStringLiteral("dates")));
    split.addWidget(new QLabel(QStringLiteral("files")));
    split.resize(800, 400);
    split.show();
    split.setSizes({300, 500});
    QCoreApplication::processEvents();
    // Read back instead of using 300 and 500: QSplitter fits the requested sizes to the width it
    // really has, which is 800 less the handle.
    const QList<int> before = split.sizes();

    // Two requests in a row run one after the other: fold, then unfold.
    split.setTogglingDuration(80);
    // Connected before the first request so that no end is missed. Each request announces its own
    // end, hence the wait for a count of two.
    QSignalSpy finished(&split, &RVTogglableSplitView::toggleFinished);
    split.toggleFirstViewAnimating(true);
    split.toggleFirstViewAnimating(true);
    EXPECT_TRUE(split.isToggling());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 5000));
    EXPECT_FALSE(split.isToggling());
    EXPECT_EQ(split.sizes(), before);

    // Without animation the result is there when the call returns, so the sizes are read with no
    // turn of the event loop in between.
    split.toggleFirstViewAnimating(false);
    EXPECT_TRUE(split.isPaneFolded(0));
    // The second pane takes over the whole width of the first. The sum leaves no room for a handle
    // that changes its width.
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
    // The handler puts the check on the item itself; the counter tells a click that checks from
    // one that only selects.
    model.onCheck = [&](RVTreeFolderItem *item, bool on) {
        ++checks;
        on ? item->checkTreeFolderItem() : item->uncheckTreeFolderItem();
    };
    model.setRootItems({root.get()});
    // Declared after the model and the root, so it is destroyed before them and never outlives the
    // nodes it shows.
    RVCheckOutlineView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    // Rows below a closed folder have no visual rectangle, and the clicks below are aimed by those
    // rectangles.
    view.expandAll();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // One click on the box of a row checks it (and its folder).
    const QModelIndex one = model.index(0, 0, model.index(0, 0));
    // The style is asked where it draws the box, so the click does not depend on a theme's
    // margins. Without HasCheckIndicator it would reserve no place for a box.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = view.visualRect(one);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
    // One call only, although the folder ends up checked too: its state follows from the file's
    // and does not come through the handler.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(root->filesInFolder().first()->isSelected());
    EXPECT_TRUE(root->isSelected());

    // A click on the title only selects; the space key asks for a preview of the selection.
    QSignalSpy space(&view, &RVCheckOutlineView::previewRequested);
    // Thirty pixels right of the cell's centre keeps clear of the box at its left edge. The click
    // goes to the viewport because visualRect gives viewport coordinates.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(1, 0, model.index(0, 0))).center() + QPoint(30, 0));
    EXPECT_EQ(checks, 1);
    QTest::keyClick(&view, Qt::Key_Space);
    ASSERT_EQ(space.count(), 1);
    // A value of another type would convert to an empty list, so the size is asserted before
    // first() is used.
    const auto asked = space.at(0).at(0).value<QList<RVRestoreFolderItem *>>();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), RVRestoreTreeModel::itemForIndex(model.index(1, 0, model.index(0, 0))));
}

// The node knows its parent from the start, but the caller still has to put it into the folder,
// through addFileInFolder or insertNodes.
RVRestoreFolderItem *fileNode(RVTreeFolderItem *parent, const QString &name, bool deleted = false)
{
    auto *file = new RVRestoreFolderItem(name, parent, QStringLiteral("P"), false, nullptr);
    file->setIsFile(true);
    file->setIsDeleted(deleted);
    file->setEmptyChildren();
    return file;
}

// Reads the names through the model, not from the folder's nodes, so hidden deleted files are left
// out. One level only.
QStringList shownNames(const RVRestoreTreeModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    return names;
}

// Faults the model checker reports while rows go in.
QStringList g_modelFaults;
// A plain function, since qInstallMessageHandler takes no capturing lambda; that is why the faults
// are kept in a global list. Messages of other categories are dropped while it is installed.
void collectModelFaults(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("qt.modeltest"))
        g_modelFaults.append(message);
}

TEST(RestoreWidgets, BatchesGoInAsInsertedRowsInTheHeaderOrderWithoutARelayout)
{
    using C = RVRestoreTreeModel::Column;
    const auto byName = [](const RVTreeFolderItem *a, const RVTreeFolderItem *b) {
        return RVTreeFolderItem::isOrderedBefore(a, b, RVTreeFolderItem::SortKey::Name, false);
    };
    // Insertions count runs of neighbouring visible rows, not files. "e", "a", "c" going into "b",
    // "d" land in three separate places, so three; "c", "a", "b" going into an empty folder form
    // one run. Of "-a", "d", "-f" only "d" is visible, so one.
    const struct {
        const char *what;
        QStringList existing;   // already there, in order; a "-" prefix marks a hidden deleted file
        QStringList batch;      // arriving, in the daemon's order
        bool sorted;            // inserted by name (else after what is there)
        QStringList shown;      // the rows afterwards
        int insertions;         // row insertions announced
    } cases[] = {
        {"into an empty folder", {}, {"c", "a", "b"}, true, {"a", "b", "c"}, 1},
        {"after what is there", {"a", "b"}, {"c", "d"}, true, {"a", "b", "c", "d"}, 1},
        {"between rows", {"b", "d"}, {"e", "a", "c"}, true, {"a", "b", "c", "d", "e"}, 3},
        {"hidden ones not announced", {"b", "-c", "e"}, {"-a", "d", "-f"}, true, {"b", "d", "e"}, 1},
        {"next to a hidden row", {"a", "-b", "-c", "z"}, {"bb"}, true, {"a", "bb", "z"}, 1},
        {"unsorted appends", {"b"}, {"c", "a"}, false, {"b", "c", "a"}, 1},
        {"names that only differ in case", {"B"}, {"a", "c"}, true, {"a", "B", "c"}, 2},
    };
    // The handler serves the whole process and is put back at the end. Use only EXPECT until then:
    // a failing ASSERT would return early and leave it installed.
    QtMessageHandler previous = qInstallMessageHandler(collectModelFaults);
    // The tester reports its faults as warnings of this category; were they switched off, the list
    // would stay empty and the check would prove nothing.
    const QString rules = QStringLiteral("qt.modeltest.debug=false\nqt.modeltest.warning=true");
    QLoggingCategory::setFilterRules(rules);
    for (const auto &c : cases) {
        g_modelFaults.clear();
        std::unique_ptr<RVRestoreFolderItem> root(RVRestoreFolderItem::rootItemForBackupPlanWithId(QStringLiteral("P"), nullptr));
        root->setEmptyChildren();
        // A subfolder sits above the files, so a file's row in the model is one more than its
        // place among the files.
        auto *sub = new RVRestoreFolderItem(QStringLiteral("sub"), root.get(), QStringLiteral("P"), false, nullptr);
        sub->setEmptyChildren();
        root->addChild(sub);
        for (const QString &name : c.existing)
            root->addFileInFolder(fileNode(root.get(), name.startsWith(QLatin1Char('-')) ? name.mid(1) : name, name.startsWith(QLatin1Char('-'))));
        RVRestoreTreeModel model({C::Name, C::Size});
        model.setRootItems({root.get()});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        RVCheckOutlineView view;
        view.setModel(&model);
        view.expandAll();
        // Still valid after the insertion, because rows go in below this index and its own row
        // does not move.
        const QModelIndex top = model.index(0, 0);
        // A row the user had selected stays on its node.
        QPersistentModelIndex kept = model.rowCount(top) > 1 ? QPersistentModelIndex(model.index(1, 0, top)) : QPersistentModelIndex();
        // Between "b" and "d", the kept row is "b" at row 1, which moves to row 2 once "a" is in.
        // In the empty folder only "sub" is there, so no row is kept.
        RVTreeFolderItem *keptItem = RVRestoreTreeModel::itemForIndex(kept);
        // The spies start after setRootItems, so only what insertNodes announces is counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy relaid(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        QList<RVTreeFolderItem *> batch;
        for (const QString &name : c.batch)
            batch.append(fileNode(root.get(), name.startsWith(QLatin1Char('-')) ? name.mid(1) : name, name.startsWith(QLatin1Char('-'))));
        // With an empty comparison the batch goes after what is there in its own order: "c", "a"
        // after "b" gives "b", "c", "a".
        model.insertNodes(root.get(), batch, false, c.sorted ? RVRestoreTreeModel::LessThan(byName) : RVRestoreTreeModel::LessThan());

        EXPECT_EQ(shownNames(model, top), QStringList{QStringLiteral("sub")} + c.shown) << c.what;
        EXPECT_EQ(inserted.count(), c.insertions) << c.what;
        // A relayout or a reset could show the right names as well; only these counts tell them
        // from true insertions.
        EXPECT_EQ(relaid.count() + reset.count(), 0) << c.what;
        EXPECT_TRUE(g_modelFaults.isEmpty()) << c.what << ": " << g_modelFaults.join(QLatin1Char('\n')).toStdString();
        if (keptItem)
            EXPECT_EQ(RVRestoreTreeModel::itemForIndex(kept), keptItem) << c.what;
        // Every node finds its own row again (the view's parent() walk).
        for (int row = 0; row < model.rowCount(top); ++row) {
            // Column 1 on purpose: the lookup has to keep the column asked for, while the parent
            // found must be the folder's index in column 0.
            const QModelIndex index = model.index(row, 1, top);
            EXPECT_EQ(model.indexForItem(RVRestoreTreeModel::itemForIndex(index), 1), index) << c.what << " row " << row;
            EXPECT_EQ(model.parent(index), top) << c.what;
        }
        // The view shows what the model has (it lays itself out once, later).
        QCoreApplication::processEvents();
        // The extra row is "sub".
        EXPECT_EQ(view.model()->rowCount(top), int(c.shown.size()) + 1) << c.what;
    }
    // Into a folder no view reaches: taken without a word.
    std::unique_ptr<RVRestoreFolderItem> loose(RVRestoreFolderItem::rootItemForBackupPlanWithId(QStringLiteral("P"), nullptr));
    // This model is given no root items, so the folder has no index to announce rows under; the
    // file must still be stored in it.
    RVRestoreTreeModel model({C::Name});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.insertNodes(loose.get(), {fileNode(loose.get(), QStringLiteral("x"))}, false, byName);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(loose->numberOfFilesInFolder(), 1);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

} // namespace
