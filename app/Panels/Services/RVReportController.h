#pragma once
// The report preview: the text that would be sent, read-only, as a sheet on a window or as a
// window of its own.

#include "app/Views/RVWindowController.h"

class QPlainTextEdit;

class RVReportController : public RVWindowController {
    Q_OBJECT
public:
    static RVReportController *displayReportSheetOnWindow(QWidget *window, const QString &report);
    QPlainTextEdit *reportTextView() const { return m_text; }

private:
    explicit RVReportController(QWidget *window);
    QPlainTextEdit *m_text;
};
