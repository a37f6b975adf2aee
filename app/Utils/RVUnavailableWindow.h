#pragma once
// The answer of a window the application does not have yet: a sheet saying so on `window`.

#include <QObject>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

class RVUnavailableWindow {
public:
    // `closed` runs on the main thread when the sheet is dismissed (unless `context` is gone).
    static QMessageBox *show(QWidget *window, const QString &what, QObject *context = nullptr,
                             std::function<void()> closed = {});
};
