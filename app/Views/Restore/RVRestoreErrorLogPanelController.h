#pragma once
// The files a restore could not bring back: when, which file, in which folder, and why (the
// reason of the selected row). A sheet over the window that restored, opened without blocking
// the caller; it stays open when that window closes first.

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
    // The lists open over `closing` go over `heir` instead (a window of their own without one).
    static void handOver(QWidget *closing, QWidget *heir);

    QTableWidget *table() const { return m_table; }
    QString descriptionText() const;

private:
    RVArray m_failedFiles;
    QTableWidget *m_table = nullptr;
    QPlainTextEdit *m_description = nullptr;
};
