/*
 * Shows the files that a restore failed on in a table, with the reason of the current row below
 * it. displayRestoreErrorLogPanelForFailedFiles makes a panel that belongs to the top-level window
 * of its parent and deletes itself when closed, and handOver moves such panels to another window
 * before the first one goes. The constructor fills the table once, and each row carries its own
 * message from then on.
 */
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"

#include "app/Views/RVWindowController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "kit/info/RVErrorInfo.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

RVRestoreErrorLogPanelController *RVRestoreErrorLogPanelController::displayRestoreErrorLogPanelForFailedFiles(
    const RVArray &failedFiles, QWidget *parent)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *panel = new RVRestoreErrorLogPanelController(failedFiles, window);
    // The panel frees itself, so the returned pointer holds no longer than until the panel is
    // closed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality needs a window to block; without one the panel blocks the whole application.
    panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    RVWindowController::placeOver(panel, window);
    panel->open();
    return panel;
}

// Has to run while the closing window still exists, because a widget deletes its children with
// itself. Only direct children are looked at, so closing must be the top-level window that the
// panels were opened over.
void RVRestoreErrorLogPanelController::handOver(QWidget *closing, QWidget *heir)
{
    QWidget *window = heir ? heir->window() : nullptr;
    const QList<RVRestoreErrorLogPanelController *> lists =
        closing->findChildren<RVRestoreErrorLogPanelController *>(Qt::FindDirectChildrenOnly);
    for (RVRestoreErrorLogPanelController *list : lists) {
        if (!list->isVisible())
            continue;
        // The position is noted first, since a change of parent can lose it.
        const QPoint at = list->pos();
        // Passing the flags keeps the panel a window of its own; setParent without them would
        // embed it in the heir.
        list->setParent(window, list->windowFlags()); // hides it
        list->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        list->move(at);
        list->open();
    }
}

RVRestoreErrorLogPanelController::RVRestoreErrorLogPanelController(const RVArray &failedFiles, QWidget *parent)
    : QDialog(parent), m_failedFiles(failedFiles)
{
    setObjectName(QStringLiteral("restoreErrorLogPanel"));
    setWindowTitle(RVAppStrings::text("Restore Errors"));
    // Oldest first.
    std::stable_sort(m_failedFiles.begin(), m_failedFiles.end(), [](const QVariant &a, const QVariant &b) {
        return PlistValue::toDate(PlistValue::toDictionary(a).value(QStringLiteral("Timestamp")))
               < PlistValue::toDate(PlistValue::toDictionary(b).value(QStringLiteral("Timestamp")));
    });
    auto *title = new QLabel(RVAppStrings::text("These items could not be restored:"), this);
    m_table = new QTableWidget(int(m_failedFiles.size()), 3, this);
    m_table->setObjectName(QStringLiteral("errorsTable"));
    m_table->setHorizontalHeaderLabels({RVAppStrings::text("Date"), RVAppStrings::text("Name"), RVAppStrings::text("Folder")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // With sorting on, a row could move as soon as one of its cells is set, and the next cell
    // would land in another row.
    m_table->setSortingEnabled(false);
    const QDateTime now = QDateTime::currentDateTime();
    for (int row = 0; row < m_failedFiles.size(); ++row) {
        // An entry that gives no info still gets its row, with empty cells.
        const auto info = RVErrorInfo::errorInfoWithDictionary(PlistValue::toDictionary(m_failedFiles[row]));
        const QString when = info ? RVConversionUtilities::convertDateToCompactedString(info->timestamp(), now) : QString();
        m_table->setItem(row, 0, new QTableWidgetItem(when));
        m_table->setItem(row, 1, new QTableWidgetItem(info ? info->fileName() : QString()));
        m_table->setItem(row, 2, new QTableWidgetItem(info ? info->filePath() : QString()));
        // The message is stored in the first cell so that it moves with the row when the table is
        // sorted; the row number would then no longer match m_failedFiles.
        m_table->item(row, 0)->setData(Qt::UserRole, info ? info->expandedMessage() : QString());
    }
    m_table->resizeColumnsToContents();
    m_table->setSortingEnabled(true);
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("descriptionView"));
    m_description->setReadOnly(true);
    m_description->setMaximumHeight(80);
    // Row -1 means that no cell is current; the last message then stays.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0 && m_table->item(row, 0))
            m_description->setPlainText(m_table->item(row, 0)->data(Qt::UserRole).toString());
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(m_table);
    layout->addWidget(m_description);
    layout->addWidget(buttons);
    resize(560, 360);
}

QString RVRestoreErrorLogPanelController::descriptionText() const
{
    // Empty until a row has become current.
    return m_description->toPlainText();
}
