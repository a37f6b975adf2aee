/*
 * Lists the files a backup plan failed to transfer and shows the full message of the selected one.
 * displayErrorLogPanelForBackupPlan shows the panel and then calls reload, whose reply callback
 * passes the daemon's answer to setFailedFiles to fill the table. The user can re-sort the table,
 * so a row number says nothing about the position in m_failedFiles. Each time cell therefore
 * carries its entry's index, which tableViewSelectionDidChange reads; list and table must be
 * replaced together to keep these indexes valid.
 */
#include "app/Panels/Services/RVErrorLogPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVDaemonProxy.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/values/PlistValue.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The values are column indexes: the table's column count and the order of its header labels in
// the constructor have to match them.
enum Column { TimestampColumn, FileNameColumn, FilePathColumn };

// Sorts by the time itself, not by its text.
class TimestampItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    // QTableWidget calls this when sorting the time column. It relies on setFailedFiles having
    // stored the QDateTime under Qt::UserRole, because the shortened display text need not sort in
    // time order.
    bool operator<(const QTableWidgetItem &other) const override
    {
        return data(Qt::UserRole).toDateTime() < other.data(Qt::UserRole).toDateTime();
    }
};

} // namespace

RVErrorLogPanelController *RVErrorLogPanelController::displayErrorLogPanelForBackupPlan(QWidget *window,
                                                                                        const QString &planId,
                                                                                        const QString &planName)
{
    Q_ASSERT_X(!planId.isEmpty(), "displayErrorLogPanelForBackupPlan", "backupPlan != nil");
    auto *panel = new RVErrorLogPanelController(window, planId, planName);
    panel->setWindowModality(Qt::ApplicationModal);
    panel->showPanel();
    // Comes after showPanel, so the window is put up before the daemon is asked for the list.
    panel->reload();
    return panel;
}

RVErrorLogPanelController::RVErrorLogPanelController(QWidget *window, const QString &planId, const QString &planName)
    : RVWindowController(window)
    , m_planId(planId)
    , m_table(new QTableWidget(0, 3, this))
    , m_description(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("errorLogPanel"));
    setWindowTitle(RVAppStrings::text("File Backup Error Log for %1").arg(planName));
    m_table->setObjectName(QStringLiteral("failedFilesTableView"));
    m_table->setHorizontalHeaderLabels(
        {RVAppStrings::text("Time"), RVAppStrings::text("File Name"), RVAppStrings::text("Folder")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSortingEnabled(true);
    m_table->setWordWrap(false);
    m_description->setObjectName(QStringLiteral("descriptionTextField"));
    m_description->setReadOnly(true);
    m_description->setMaximumHeight(90);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(RVAppStrings::text("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &RVErrorLogPanelController::closeWindow);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RVErrorLogPanelController::tableViewSelectionDidChange);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(new QLabel(RVAppStrings::text("Message:"), this));
    layout->addWidget(m_description);
    layout->addWidget(buttons);
    resize(640, 400);
}

void RVErrorLogPanelController::reload()
{
    RVLOG_INFO(QStringLiteral("Requesting failed files for backup plan with id %1 and name %2").arg(m_planId, windowTitle()));
    RVDaemonProxy::sharedInstance().queryFailedTransfers(m_planId, this, [this](const RVDaemonReply &reply) {
        // The error text is set before setFailedFiles empties the table, and it survives: that
        // call ends in tableViewSelectionDidChange, which leaves the text alone when nothing is
        // selected.
        if (!reply.ok) {
            RVLOG_CAUGHT(QStringLiteral("Exception caught while fetching the failed files from Ravlod."),
                         reply.errorName, reply.errorMessage);
            m_loadError = RVAppStrings::text("The list of failed files could not be read from the background service.");
            m_description->setPlainText(m_loadError);
        }
        setFailedFiles(reply.ok ? reply.value : QVariant());
        // Set after a failed reply too, so it means that an answer has arrived, not that there is
        // a list. The signal comes last so that its receivers find the table already filled.
        m_loaded = true;
        Q_EMIT loaded();
    });
}

void RVErrorLogPanelController::setFailedFiles(const QVariant &failures)
{
    m_failedFiles.clear();
    // Failures may come as a map, whose keys are ignored, or as a list. Any other type, including
    // the invalid QVariant passed after an error, leaves no entries and so clears the table.
    QVariantList entries;
    if (failures.typeId() == QMetaType::QVariantMap)
        entries = failures.toMap().values();
    else if (failures.typeId() == QMetaType::QVariantList)
        entries = failures.toList();
    for (const QVariant &entry : std::as_const(entries)) {
        const RVDictionary dict = PlistValue::toDictionary(entry);
        if (dict.isEmpty())
            continue;
        m_failedFiles.append(RVErrorInfo::errorInfoWithDictionary(dict));
    }
    // Oldest first; entries with equal timestamps keep the order in which they arrived. The
    // indexes stored in the cells below refer to this sorted list, so it must not be reordered
    // afterwards.
    std::stable_sort(m_failedFiles.begin(), m_failedFiles.end(),
                     [](const auto &a, const auto &b) { return a->timestamp() < b->timestamp(); });
    const QDateTime now = QDateTime::currentDateTime();
    // With sorting on, setItem in the sorted column can move the row at once, and the file name
    // and folder would then land in another entry's row.
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(int(m_failedFiles.size()));
    for (int row = 0; row < m_failedFiles.size(); ++row) {
        const RVErrorInfo &info = *m_failedFiles[row];
        auto *time = new TimestampItem(RVConversionUtilities::convertDateToCompactedString(info.timestamp(), now));
        // Two hidden values go with the text: the exact time for TimestampItem to compare, and the
        // entry's index in m_failedFiles.
        time->setData(Qt::UserRole, info.timestamp());
        time->setData(Qt::UserRole + 1, row);
        m_table->setItem(row, TimestampColumn, time);
        m_table->setItem(row, FileNameColumn, new QTableWidgetItem(info.fileName()));
        m_table->setItem(row, FilePathColumn, new QTableWidgetItem(info.filePath()));
    }
    m_table->setSortingEnabled(true);
    // Returns to oldest first, whatever column the user had sorted by before a reload.
    m_table->sortByColumn(TimestampColumn, Qt::AscendingOrder);
    m_table->clearSelection();
    resizeTable();
    tableViewSelectionDidChange();
}

void RVErrorLogPanelController::resizeTable()
{
    // Each column at least as wide as its widest text.
    m_table->resizeColumnsToContents();
}

void RVErrorLogPanelController::tableViewSelectionDidChange()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    // No selection keeps the current text, which is what lets the load error stay visible.
    if (selected.isEmpty())
        return;
    // The first selected item may be in any column, so the time cell of its row is fetched for the
    // index. With three failures sorted newest first, row 0 carries index 2 and shows the message
    // of m_failedFiles[2].
    const QTableWidgetItem *time = m_table->item(selected.first()->row(), TimestampColumn);
    const int index = time ? time->data(Qt::UserRole + 1).toInt() : -1;
    // A missing time cell gives -1, and this check drops it along with any index past the end of
    // the list.
    if (index >= 0 && index < m_failedFiles.size())
        m_description->setPlainText(m_failedFiles[index]->expandedMessage());
}
