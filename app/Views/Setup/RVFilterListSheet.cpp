/*
 * Gives the sheets that answer with a filter list their common ending. A subclass's onDone() calls
 * answer(), and Cancel ends there too, while a window closed in another way is answered by
 * windowShouldClose(). Both paths share m_answered, so the close that follows answer() does not
 * call the target again.
 */
#include "app/Views/Setup/RVFilterListSheet.h"

#include "kit/Filters/RVDirectoryFilter.h"
#include "uikit/RVMessageBox.h"

#include <QDialogButtonBox>
#include <QMessageBox>

RVFilterListSheet::RVFilterListSheet(QWidget *window, Target target)
    : RVWindowController(window)
    , m_target(std::move(target))
{
}

void RVFilterListSheet::splitFolders(const RVBackupFilterArray &filters, RVBackupFilterArray &folders,
                                     RVBackupFilterArray &others)
{
    // Matches are appended to both arrays without clearing them, and null entries are dropped.
    for (const auto &f : filters) {
        if (!f)
            continue;
        if (f->filterClassId() == RVDirectoryFilter::classId())
            folders.push_back(f);
        else
            others.push_back(f);
    }
}

QDialogButtonBox *RVFilterListSheet::doneCancelButtons()
{
    return RVWindowController::doneCancelButtons([this] { onDone(); }, [this] { onCancel(); });
}

void RVFilterListSheet::showAlert(const QString &objectName, const QString &message, const QString &informative)
{
    auto *box = new RVMessageBox(QMessageBox::Warning, message, QMessageBox::Ok, this);
    box->setObjectName(objectName);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
    // The box deletes itself on closing; the QPointer then turns null, and so does alert().
    m_alert = box;
}

void RVFilterListSheet::answer(bool changes, const RVBackupFilterArray &filters)
{
    // Must be set before closeWindow(), or windowShouldClose() would send a second answer of "no
    // changes".
    m_answered = true;
    if (m_target)
        m_target(changes, filters);
    closeWindow();
}

void RVFilterListSheet::onCancel()
{
    answer(false, {});
}

bool RVFilterListSheet::windowShouldClose()
{
    if (!m_answered) {
        m_answered = true;
        if (m_target)
            m_target(false, {});
    }
    return true;
}
