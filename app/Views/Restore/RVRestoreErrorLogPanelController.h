#pragma once
// The files a restore could not bring back: when, which file, in which folder, and why (the
// reason of the selected row). Application-modal, opened without blocking the caller.

#include "platform/values/PlistValue.h"

#include <QDialog>

class QPlainTextEdit;
class QTableWidget;

class RVRestoreErrorLogPanelController : public QDialog {
    Q_OBJECT
public:
    static RVRestoreErrorLogPanelController *displayRestoreErrorLogPanelForFailedFiles(const RVArray &failedFiles,
                                                                                      QWidget *parent = nullptr);
    explicit RVRestoreErrorLogPanelController(const RVArray &failedFiles, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QString descriptionText() const;

private:
    RVArray m_failedFiles;
    QTableWidget *m_table = nullptr;
    QPlainTextEdit *m_description = nullptr;
};
