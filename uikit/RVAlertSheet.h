#pragma once
// An alert shown as a sheet: a window-modal message box on the window that holds a widget,
// opened without waiting (the caller goes on at once) and deleted when it closes.

#include <QString>

class QMessageBox;
class QWidget;

namespace RVAlertSheet {

// Puts up the alert on the window of `widget` (a free window when the widget is null) with
// one button and answers it; its object name is "RVAlertSheet".
QMessageBox *show(QWidget *widget, const QString &message, const QString &informative, const QString &button);

} // namespace RVAlertSheet
