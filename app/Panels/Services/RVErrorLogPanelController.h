#pragma once
// The files of one plan whose transfer failed, as the daemon keeps them: time, name and
// folder of each, sorted by time, with the selected failure's message below. The list is read
// once when the window opens.
//
// There is no retry in the daemon's interface, so the window offers none.

#include "app/Views/RVWindowController.h"
#include "kit/info/RVErrorInfo.h"

#include <QList>
#include <memory>

class QTableWidget;
class QPlainTextEdit;

class RVErrorLogPanelController : public RVWindowController {
    Q_OBJECT
public:
    // Opens the window for the plan (its id and name) over `window`; the list comes from the
    // daemon's queryFailedTransfers:.
    static RVErrorLogPanelController *displayErrorLogPanelForBackupPlan(QWidget *window, const QString &planId,
                                                                        const QString &planName);

    // Shows `failures` (what the daemon answered: failure dictionaries, by any key).
    void setFailedFiles(const QVariant &failures);

    QTableWidget *failedFilesTableView() const { return m_table; }
    QPlainTextEdit *descriptionTextField() const { return m_description; }
    const QList<std::shared_ptr<RVErrorInfo>> &failedFiles() const { return m_failedFiles; }
    // True once the daemon's answer (or its failure) arrived.
    bool isLoaded() const { return m_loaded; }
    QString loadError() const { return m_loadError; }

Q_SIGNALS:
    void loaded();

private:
    RVErrorLogPanelController(QWidget *window, const QString &planId, const QString &planName);
    void reload();
    void resizeTable();
    void tableViewSelectionDidChange();

    QString m_planId;
    QTableWidget *m_table;
    QPlainTextEdit *m_description;
    QList<std::shared_ptr<RVErrorInfo>> m_failedFiles;
    bool m_loaded = false;
    QString m_loadError;
};
