// The road a new user takes, driven with mouse clicks and key presses on the shown windows (run
// under a virtual X display): the first launch offers the plan assistant over the main window,
// which, keeping every default it proposes (the internal disk's "~/Ravlo Backups", older
// versions, the plan's name), makes a plan of a folder of a few hundred files with non-ASCII
// names; the plan gets up to date and stores an edit; the restore window searches, brings an older version back elsewhere
// and a deleted file back in place; once it is closed the main window still answers; then, as
// on a new computer with the source gone, "Restore from existing backup..." finds the plan on
// that folder, shows a file's older versions in its folder view, and brings every file back.
// Every message on the way carries the product's name. A picture of each window is saved on the
// way, at the size the window opens with.
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "app/Views/Restore/RVRestoreSource.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/BackupSteps.h"
#include "tests/app/support/ReadableButtons.h"
#include "tests/app/support/UserInput.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ShotTaker.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using BackupSteps::readAll;
using BackupSteps::shown;
using BackupSteps::storedWith;
using BackupSteps::write;
using BusTestSupport::waitUntil;

namespace {

const QString kFolderKind = AppTest::kInternalDisk;

// The button of a visible message box named `box` whose object name or text is `button`.
QAbstractButton *boxButton(const char *box, const QString &button)
{
    QMessageBox *b = shown<QMessageBox>(box);
    if (!b)
        return nullptr;
    for (QAbstractButton *candidate : b->buttons())
        if (candidate->objectName() == button || candidate->text() == button)
            return candidate;
    return nullptr;
}

// Types `path` into the folder dialog that is open and presses Enter; its button that takes the
// folder reads `accept` when one is given.
bool chooseInFolderDialog(const char *name, const QString &path, const QString &accept = QString())
{
    QFileDialog *dialog = nullptr;
    if (!waitUntil([&] { return (dialog = shown<QFileDialog>(name)) != nullptr; }, 10000)) {
        fprintf(stderr, "no folder dialog %s opened\n", name);
        return false;
    }
    if (!accept.isEmpty()) {
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QStringList labels;
        for (QAbstractButton *b : buttons ? buttons->buttons() : QList<QAbstractButton *>())
            labels << b->text();
        if (!labels.contains(accept)) {
            fprintf(stderr, "the folder dialog %s offers %s, not %s\n", name, qPrintable(labels.join(QLatin1Char(','))),
                    qPrintable(accept));
            return false;
        }
    }
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return false;
    UserInput::click(edit);
    UserInput::key(edit, Qt::Key_A, Qt::ControlModifier);
    // The whole path at once (as pasted): typed key by key, the dialog's completion takes the
    // first letters for names of its own.
    UserInput::paste(edit, path);
    // The dialog goes to the folder above and keeps the last name in the field.
    if (!waitUntil([&] { return dialog->selectedFiles().value(0) == path; }, 5000)) {
        fprintf(stderr, "the folder dialog holds \"%s\" in \"%s\"\n", qPrintable(edit->text()), qPrintable(dialog->directory().path()));
        return false;
    }
    UserInput::key(edit, Qt::Key_Return);
    if (shown<QFileDialog>(name))
        UserInput::key(edit, Qt::Key_Return); // the first one closed the completion list
    if (!waitUntil([&] { return shown<QFileDialog>(name) == nullptr; }, 10000)) {
        fprintf(stderr, "the folder dialog %s stayed open on \"%s\"\n", name, qPrintable(dialog->selectedFiles().join(QLatin1Char(','))));
        return false;
    }
    return true;
}

// Opens the restore menu of the button and picks `item` in it (the menu runs its own loop while
// it is open, so the pick is made from a timer).
void restoreThrough(QToolButton *button, const char *item)
{
    QTimer::singleShot(300, [item] {
        waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            UserInput::choose(menu, QString::fromLatin1(item));
    });
    UserInput::click(button);
}

// Keeps the title of every message box shown while it lives.
class MessageTitles : public QObject {
public:
    MessageTitles() { qApp->installEventFilter(this); }
    ~MessageTitles() override { qApp->removeEventFilter(this); }
    QStringList seen; // "<object name>: <title>"

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                seen << box->objectName() + QStringLiteral(": ") + box->windowTitle();
        return false;
    }
};

// Whether the message box shows `path` whole on one line of its informative text.
bool pathOnOneLine(QMessageBox *box, const QString &path)
{
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label)
        return false;
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    if (Qt::mightBeRichText(label->text()))
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    document.setTextWidth(label->contentsRect().width());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int at = int(block.text().indexOf(path));
        if (at < 0)
            continue;
        QTextLayout *layout = block.layout();
        return layout && layout->lineForTextPosition(at).lineNumber()
                              == layout->lineForTextPosition(at + int(path.size()) - 1).lineNumber();
    }
    return false;
}

// Opens the folders of the tree down to `path` with clicks and keys, until its row is there.
RVRestoreFolderItem *openDownTo(RVRestoreFilesTreeViewController *tree, const QString &path)
{
    RVCheckOutlineView *outline = tree->outlineView();
    RVRestoreFolderItem *row = nullptr;
    const bool found = waitUntil([&] {
        if ((row = tree->itemForPath(path)) && tree->model()->indexForItem(row).isValid())
            return true;
        // Open the deepest folder on the way to it that has a row.
        QString above = path;
        while ((above = QFileInfo(above).path()) != QLatin1String("/")) {
            RVRestoreFolderItem *folder = tree->itemForPath(above);
            const QModelIndex index = folder ? tree->model()->indexForItem(folder) : QModelIndex();
            if (!index.isValid())
                continue;
            if (!outline->isExpanded(index) && tree->pendingRequests() == 0) {
                outline->scrollTo(index);
                UserInput::click(outline->viewport(), outline->visualRect(index).center());
                UserInput::key(outline, Qt::Key_Right);
            }
            break;
        }
        return false;
    }, 60000);
    if (!found) {
        fprintf(stderr, "no row for %s\n", qPrintable(path));
        return nullptr;
    }
    const bool shownRow = waitUntil([&] {
        const QModelIndex index = tree->model()->indexForItem(row);
        outline->scrollTo(index);
        return outline->visualRect(index).isValid();
    }, 10000);
    if (!shownRow)
        fprintf(stderr, "the row of %s is not in view\n", qPrintable(path));
    return shownRow ? row : nullptr;
}

} // namespace

class Road : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = ScreenShots::folder().isEmpty() ? QStringLiteral(RAVLO_BINARY_DIR "/screenshots/road")
                                                               : ScreenShots::folder();
        m_shots = std::make_unique<ShotTaker>("road", folder, QStringLiteral("road-"));
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        // A new user: no settings of the application's yet.
        QSettings().remove(QStringLiteral("setupPanelWasSeen"));
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != m_window.get())
                w->close();
        m_window.reset();
        AppTest::session().killDaemon();
    }
    // A picture of `window` as the screen shows it; every button in it shows its whole text.
    void shoot(QWidget *window, const char *name)
    {
        BusTestSupport::spin(400);
        m_shots->save(ScreenShots::grabWindow(window), QString::fromLatin1(name));
        const QStringList cut = ReadableButtons::cutButtons(window);
        EXPECT_TRUE(cut.isEmpty()) << name << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
    RVBackupPlanViewController *onlyRow()
    {
        QListWidget *table = m_window->backupsTableView();
        if (table->count() != 1)
            return nullptr;
        return m_window->rowForPlan(table->item(0)->data(Qt::UserRole).toString());
    }
    QString status()
    {
        RVBackupPlanViewController *row = onlyRow();
        return row ? row->statusLabel()->text() : QString();
    }

    std::unique_ptr<ShotTaker> m_shots;
    std::unique_ptr<RVMainController> m_window;
};

TEST_F(Road, FromFirstLaunchToRecoveryOnANewComputer)
{
    // A folder of 300 files with names in several scripts, and a letter that will change.
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    const char *folders[] = {"Briefe", "写真", "Notas"};
    for (int i = 0; i < 300; ++i) {
        const QString folder = QString::fromUtf8(folders[i % 3]);
        const QString name = i % 3 == 0 ? QStringLiteral("Brief %1 – Grüße.txt").arg(i)
                             : i % 3 == 1 ? QStringLiteral("メモ %1.txt").arg(i)
                                          : QStringLiteral("ñandú %1.txt").arg(i);
        ASSERT_TRUE(write(documents + QLatin1Char('/') + folder + QLatin1Char('/') + name, QByteArray("file ") + QByteArray::number(i)));
    }
    const QString letter = documents + QStringLiteral("/Brief an Jürgen.txt");
    ASSERT_TRUE(write(letter, "erste Fassung"));
    const QString receipt = documents + QStringLiteral("/Quittung.txt");
    ASSERT_TRUE(write(receipt, "will be deleted"));
    // The folder the assistant proposes, not there yet.
    const QString destination = QDir::homePath() + QStringLiteral("/Ravlo Backups");
    ASSERT_FALSE(QFileInfo::exists(destination));
    MessageTitles titles;

    // First launch: the main window, and the plan assistant offered at once.
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    // Deleted files stay in the backup (the restore below brings one back).
    ASSERT_EQ(AppTest::session().call(std::nullopt, QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")}).status, 0);
    m_window = std::make_unique<RVMainController>();
    // Where a window manager would put it (the virtual display has none): not at the corner.
    m_window->move(300, 160);
    m_window->show();
    m_window->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return m_window->mainPage() == QLatin1String("main"); }, 20000));
    EXPECT_EQ(m_window->size(), QSize(640, 440));
    RVBackupPlanSetupPanelController *assistant = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (assistant = RVBackupPlanSetupPanelController::sharedAssistant()) && assistant->isVisible(); }, 20000));
    shoot(m_window.get(), "main-first-launch");
    shoot(assistant, "assistant-welcome");
    // Over the main window, centred on it.
    const QPoint offCentre = assistant->frameGeometry().center() - m_window->frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();

    // The assistant: the internal disk as the destination, in the folder it proposes.
    UserInput::click(assistant->continueButton());
    ASSERT_TRUE(waitUntil([&] { return assistant->currentPageId() == QLatin1String("destinationSelection"); }, 10000));
    RVDestinationSelectionPage *destinationPage = assistant->destinationPage();
    int folderKind = -1;
    for (int i = 0; i < destinationPage->deviceCount(); ++i)
        if (destinationPage->deviceClassIdAt(i) == kFolderKind)
            folderKind = i;
    ASSERT_GE(folderKind, 0);
    QListWidget *kinds = destinationPage->devicesView();
    UserInput::click(kinds->viewport(), kinds->visualItemRect(kinds->item(folderKind)).center());
    QLineEdit *proposed = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QLineEdit *field : assistant->findChildren<QLineEdit *>(QStringLiteral("destinationFolder")))
            if (field->isVisible())
                proposed = field;
        return proposed != nullptr;
    }, 10000));
    EXPECT_EQ(proposed->text(), destination);
    // Older versions kept, as proposed.
    QCheckBox *keepVersions = nullptr;
    for (QCheckBox *box : assistant->findChildren<QCheckBox *>(QStringLiteral("keepUpVersions")))
        if (box->isVisible())
            keepVersions = box;
    ASSERT_TRUE(keepVersions);
    // The form is locked while the proposed folder's disk is looked up.
    ASSERT_TRUE(waitUntil([&] { return keepVersions->isEnabled(); }, 20000));
    EXPECT_TRUE(keepVersions->isChecked());
    shoot(assistant, "assistant-destination");
    UserInput::click(assistant->continueButton());
    ASSERT_TRUE(waitUntil([&] { return assistant->currentPageId() == QLatin1String("filesSelection"); }, 30000))
        << (assistant->currentAlert() ? assistant->currentAlert()->informativeText().toStdString() : std::string());

    // The items sheet: the Documents folder ticked in the folders tab.
    RVItemsToBackupPanelController *items = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (items = shown<RVItemsToBackupPanelController>()) != nullptr; }, 10000));
    QTabWidget *tabs = items->inclusionsTabView();
    UserInput::click(tabs->tabBar(), tabs->tabBar()->tabRect(tabs->count() - 1).center());
    ASSERT_TRUE(waitUntil([&] { return tabs->currentIndex() == tabs->count() - 1; }, 5000));
    QTreeView *tree = items->foldersToBackupController()->browser();
    auto *files = qobject_cast<QFileSystemModel *>(tree->model());
    ASSERT_TRUE(files);
    QModelIndex documentsRow;
    ASSERT_TRUE(waitUntil([&] {
        documentsRow = files->index(documents);
        return documentsRow.isValid() && tree->visualRect(documentsRow).isValid();
    }, 20000));
    tree->scrollTo(documentsRow);
    UserInput::clickCheckBox(tree, documentsRow);
    ASSERT_TRUE(waitUntil([&] { return files->data(documentsRow, Qt::CheckStateRole).toInt() == Qt::Checked; }, 5000));
    shoot(items, "assistant-items-sheet");
    UserInput::click(items->findChild<QPushButton *>(QStringLiteral("doneButton")));
    ASSERT_TRUE(waitUntil([&] { return shown<RVItemsToBackupPanelController>() == nullptr; }, 10000));
    shoot(assistant, "assistant-files");

    // The name it proposes.
    UserInput::click(assistant->continueButton());
    ASSERT_TRUE(waitUntil([&] { return assistant->currentPageId() == QLatin1String("backupPlanName"); }, 10000));
    const QString planName = assistant->namePage()->nameField()->text();
    EXPECT_FALSE(planName.isEmpty());
    shoot(assistant, "assistant-name");
    UserInput::click(assistant->continueButton());
    ASSERT_TRUE(waitUntil([&] { return assistant->currentPageId() == QLatin1String("congratulations"); }, 10000))
        << "on " << assistant->currentPageId().toStdString() << ": "
        << (assistant->currentAlert() ? (assistant->currentAlert()->text() + QLatin1Char(' ') + assistant->currentAlert()->informativeText()).toStdString()
                                      : std::string("no alert"));
    shoot(assistant, "assistant-congratulations");
    UserInput::click(assistant->continueButton());
    ASSERT_TRUE(waitUntil([] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }, 20000));

    // Up to date, then an edit stored.
    ASSERT_TRUE(waitUntil([&] { return status() == QLatin1String("Backup completed") && storedWith(destination, letter, "erste Fassung"); }, 120000))
        << status().toStdString();
    EXPECT_TRUE(QFileInfo(destination + QLatin1Char('/') + planName).isDir());
    shoot(m_window.get(), "main-up-to-date");
    const QDateTime first = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTimeUtc().toSecsSinceEpoch() > first.toSecsSinceEpoch() + 1; }, 5000));
    ASSERT_TRUE(write(letter, "zweite, längere Fassung"));
    ASSERT_TRUE(waitUntil([&] { return storedWith(destination, letter, "zweite, längere Fassung"); }, 60000));
    ASSERT_TRUE(QFile::remove(receipt));
    ASSERT_TRUE(BackupSteps::waitDeleted(onlyRow()->backupPlanId(), QStringLiteral("Quittung.txt")));

    // The restore window, from the plan's row and the Restore button.
    RVBackupPlanViewController *row = onlyRow();
    ASSERT_TRUE(row);
    QListWidget *plans = m_window->backupsTableView();
    UserInput::click(plans->viewport(), plans->visualItemRect(plans->item(0)).center());
    ASSERT_TRUE(waitUntil([&] { return m_window->restoreButton()->isEnabled(); }, 5000));
    UserInput::click(m_window->restoreButton());
    RVRestoreBackupPlanPanelController *window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = RVRestoreBackupPlanPanelController::sharedInstance()) && window->isVisible(); }, 10000));
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(waitUntil([&] { return !browser->filesTree()->rootItems().isEmpty() && !browser->isRefreshing(); }, 30000));
    shoot(window, "restore-window");

    // Search for the letter; its older version goes to a new folder.
    UserInput::click(browser->searchField());
    UserInput::paste(browser->searchField(), QStringLiteral("Jürgen")); // typed through an input method
    UserInput::key(browser->searchField(), Qt::Key_Return);
    RVSearchViewController *search = browser->searchView();
    ASSERT_TRUE(waitUntil([&] { return browser->searchResultsShown() && !search->isSearching() && search->rootItem()
                                       && search->rootItem()->numberOfFilesInFolder() == 1; }, 30000));
    auto *result = static_cast<RVRestoreFolderItem *>(search->rootItem()->filesInFolder().first());
    QTreeView *results = search->outlineView();
    const QModelIndex resultRow = search->model()->indexForItem(result);
    UserInput::click(results->viewport(), results->visualRect(resultRow).center());
    UserInput::key(results, Qt::Key_Right); // opens the row: its versions
    ASSERT_TRUE(waitUntil([&] { return result->numberOfChildren() == 2; }, 20000));
    auto *older = static_cast<RVRestoreFolderItem *>(result->children().at(1));
    // The older version's row shows under the opened result before it is clicked.
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndex row = search->model()->indexForItem(older);
        const QRect shown = results->visualRect(row);
        return results->isExpanded(search->model()->indexForItem(result)) && shown.isValid()
               && results->viewport()->rect().contains(shown.center());
    }, 5000));
    UserInput::clickCheckBox(results, search->model()->indexForItem(older));
    ASSERT_TRUE(waitUntil([&] { return older->isSelected() && browser->restoreButton()->isEnabled(); }, 5000));
    shoot(window, "restore-search");
    const QString elsewhere = AppTest::shared()->folder.filePath(QStringLiteral("Wiederhergestellt"));
    QDir().mkpath(elsewhere);
    restoreThrough(browser->restoreButton(), "restoreToNewFolder");
    ASSERT_TRUE(chooseInFolderDialog("restoreFolderOpenPanel", elsewhere, QStringLiteral("Restore")));
    ASSERT_TRUE(waitUntil([] { return boxButton("restoreCompletedSheet", QStringLiteral("OK")) != nullptr; }, 60000));
    // The sheet says where the file is, the folder's path whole on a line, and it is there.
    QMessageBox *completed = shown<QMessageBox>("restoreCompletedSheet");
    const QString said = QTextDocumentFragment::fromHtml(completed->informativeText()).toPlainText();
    EXPECT_TRUE(said.contains(elsewhere)) << said.toStdString();
    EXPECT_TRUE(pathOnOneLine(completed, elsewhere)) << said.toStdString();
    EXPECT_EQ(readAll(elsewhere + QStringLiteral("/Brief an Jürgen.txt")), QByteArray("erste Fassung"));
    shoot(shown<QMessageBox>("restoreCompletedSheet"), "restore-completed");
    UserInput::click(boxButton("restoreCompletedSheet", QStringLiteral("OK")));

    // The deleted receipt, back where it was.
    UserInput::click(browser->searchField());
    UserInput::key(browser->searchField(), Qt::Key_A, Qt::ControlModifier);
    UserInput::key(browser->searchField(), Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return !browser->searchResultsShown(); }, 5000));
    UserInput::click(browser->showDeletedFilesBox());
    ASSERT_TRUE(browser->showDeletedFilesBox()->isChecked());
    RVRestoreFilesTreeViewController *filesTree = browser->filesTree();
    RVCheckOutlineView *outline = filesTree->outlineView();
    // Every top folder unticked, then the folders opened down to the receipt, which is ticked.
    for (RVRestoreFolderItem *top : filesTree->rootItems())
        if (top->isSelected())
            UserInput::clickCheckBox(outline, filesTree->model()->indexForItem(top));
    RVRestoreFolderItem *receiptRow = openDownTo(filesTree, receipt);
    ASSERT_TRUE(receiptRow);
    EXPECT_TRUE(receiptRow->isDeleted());
    outline->scrollTo(filesTree->model()->indexForItem(receiptRow));
    UserInput::clickCheckBox(outline, filesTree->model()->indexForItem(receiptRow));
    ASSERT_TRUE(waitUntil([&] { return receiptRow->isSelected() && browser->restoreButton()->isEnabled(); }, 5000));
    // Only the receipt ticked: the folders above it are partly ticked.
    EXPECT_EQ(filesTree->model()->data(filesTree->model()->indexForItem(filesTree->itemForPath(documents)), Qt::CheckStateRole).toInt(),
              Qt::PartiallyChecked);
    shoot(window, "restore-deleted");
    restoreThrough(browser->restoreButton(), "restoreToOriginalLocation");
    ASSERT_TRUE(waitUntil([] { return boxButton("restoreQuestion", QStringLiteral("continueButton")) != nullptr; }, 10000));
    shoot(shown<QMessageBox>("restoreQuestion"), "restore-question");
    UserInput::click(boxButton("restoreQuestion", QStringLiteral("continueButton")));
    ASSERT_TRUE(waitUntil([] { return boxButton("restoreCompletedSheet", QStringLiteral("OK")) != nullptr; }, 60000));
    EXPECT_EQ(readAll(receipt), QByteArray("will be deleted"));
    UserInput::click(boxButton("restoreCompletedSheet", QStringLiteral("OK")));
    // The window shows the receipt back at once, no longer struck through.
    ASSERT_TRUE(waitUntil([&] {
        RVRestoreFolderItem *row = filesTree->itemForPath(receipt);
        return row && !row->isDeleted()
               && !filesTree->model()->data(filesTree->model()->indexForItem(row), Qt::FontRole).value<QFont>().strikeOut();
    }, 5000));

    // Closed, the restore window lets the main window answer again: its menu opens, Restore
    // opens the restore window again.
    window->close();
    ASSERT_TRUE(waitUntil([] { return RVRestoreBackupPlanPanelController::sharedInstance() == nullptr; }, 10000));
    QMenu *fileMenu = m_window->findChild<QMenu *>(QStringLiteral("fileMenu"));
    ASSERT_TRUE(fileMenu);
    ASSERT_TRUE(UserInput::openMenu(m_window.get(), fileMenu));
    UserInput::key(fileMenu, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !fileMenu->isVisible(); }, 5000));
    UserInput::click(m_window->restoreButton());
    ASSERT_TRUE(waitUntil([] { return RVRestoreBackupPlanPanelController::sharedInstance() != nullptr; }, 10000));
    RVRestoreBackupPlanPanelController::sharedInstance()->close();
    ASSERT_TRUE(waitUntil([] { return RVRestoreBackupPlanPanelController::sharedInstance() == nullptr; }, 10000));

    // A new computer: the source folder and the daemon's records are gone. "Restore from
    // existing backup..." finds the plan on the backup folder.
    ASSERT_TRUE(QDir(documents).removeRecursively());
    ASSERT_EQ(BackupSteps::newComputer(), QString());
    ASSERT_TRUE(UserInput::openMenu(m_window.get(), fileMenu));
    ASSERT_TRUE(UserInput::choose(fileMenu, QStringLiteral("restoreFromExistingBackup")));
    RVRestoreFromBackupController *recovery = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (recovery = RVRestoreFromBackupController::sharedInstance()) && recovery->isVisible(); }, 10000));
    QListWidget *recoveryKinds = recovery->kindsView();
    int recoveryFolderKind = -1;
    for (int i = 0; i < recoveryKinds->count(); ++i)
        if (recoveryKinds->item(i)->data(Qt::UserRole).toString().compare(kFolderKind, Qt::CaseInsensitive) == 0)
            recoveryFolderKind = i;
    ASSERT_GE(recoveryFolderKind, 0);
    UserInput::click(recoveryKinds->viewport(), recoveryKinds->visualItemRect(recoveryKinds->item(recoveryFolderKind)).center());
    QPushButton *chooseAgain = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QWidget *view = recovery->selectedController() ? recovery->selectedController()->settingsView() : nullptr;
        chooseAgain = view ? view->findChild<QPushButton *>(QStringLiteral("chooseFolder")) : nullptr;
        return chooseAgain && chooseAgain->isVisible() && chooseAgain->isEnabled();
    }, 10000));
    shoot(recovery, "recovery-kinds");
    UserInput::click(chooseAgain);
    ASSERT_TRUE(chooseInFolderDialog("RVOpenPanel", destination));
    shoot(recovery, "recovery-destination");
    UserInput::click(recovery->findChild<QPushButton *>(QStringLiteral("continueButton")));
    ASSERT_TRUE(waitUntil([&] { return recovery->currentTab() == QLatin1String("restoreBackupPlan"); }, 30000))
        << "on " << recovery->currentTab().toStdString() << ": "
        << (shown<QMessageBox>("RVAlertSheet") ? shown<QMessageBox>("RVAlertSheet")->informativeText().toStdString() : std::string());
    RVRestoreBrowser *recovered = recovery->browser();
    ASSERT_TRUE(waitUntil([&] { return !recovered->filesTree()->rootItems().isEmpty() && recovered->restoreButton()->isEnabled(); }, 30000));
    // The folder view shows the backup's files as they were last backed up, though this computer
    // holds none of them (a destination records no deletion: nothing to tick to see them), and
    // the letter's older version, as a search would.
    EXPECT_FALSE(recovered->showDeletedFilesBox()->isVisible());
    RVRestoreFolderItem *letterRow = openDownTo(recovered->filesTree(), letter);
    ASSERT_TRUE(letterRow);
    EXPECT_FALSE(letterRow->isDeleted());
    RVCheckOutlineView *recoveredOutline = recovered->filesTree()->outlineView();
    const QModelIndex letterIndex = recovered->filesTree()->model()->indexForItem(letterRow);
    EXPECT_FALSE(recovered->filesTree()->model()->data(letterIndex, Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_TRUE(recovered->filesTree()->model()->hasChildren(letterIndex)); // its arrow
    UserInput::click(recoveredOutline->viewport(), recoveredOutline->visualRect(letterIndex).center());
    UserInput::key(recoveredOutline, Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return letterRow->numberOfChildren() == 2; }, 20000)) << letterRow->numberOfChildren();
    shoot(recovery, "recovery-plan");
    const QString newHome = AppTest::shared()->folder.filePath(QStringLiteral("Neuer Rechner"));
    QDir().mkpath(newHome);
    restoreThrough(recovered->restoreButton(), "restoreToNewFolder");
    ASSERT_TRUE(chooseInFolderDialog("restoreFolderOpenPanel", newHome));
    ASSERT_TRUE(waitUntil([] { return boxButton("restoreCompletedSheet", QStringLiteral("OK")) != nullptr; }, 120000));
    const QString where = shown<QMessageBox>("restoreCompletedSheet")->informativeText();
    EXPECT_TRUE(where.contains(newHome)) << where.toStdString();
    UserInput::click(boxButton("restoreCompletedSheet", QStringLiteral("OK")));
    // Every file back, the letter as last edited.
    int back = 0;
    QDirIterator it(newHome + documents, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++back;
    }
    EXPECT_GE(back, 301); // the receipt too, once backed up again after its restore
    EXPECT_EQ(readAll(newHome + letter), QByteArray("zweite, längere Fassung"));
    EXPECT_EQ(readAll(newHome + documents + QStringLiteral("/写真/メモ 1.txt")), QByteArray("file 1"));
    recovery->close();
    ASSERT_TRUE(waitUntil([] { return RVRestoreFromBackupController::sharedInstance() == nullptr; }, 10000));
    // One name for the user: every message on the way carried the product's.
    EXPECT_FALSE(titles.seen.isEmpty());
    for (const QString &seen : std::as_const(titles.seen))
        EXPECT_TRUE(seen.endsWith(QLatin1String(": Ravlo Backup"))) << seen.toStdString();
    EXPECT_EQ(m_shots->failures(), 0);
}
