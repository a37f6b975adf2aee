#pragma once
// What the sheets that answer a list of filters share: Done and Cancel buttons, an alert that
// keeps the sheet open, and an answer given exactly once (Cancel and the window's close button
// answer "no changes").

#include "app/Views/RVWindowController.h"
#include "kit/Filters/RVBackupFilter.h"

#include <QMessageBox>
#include <QPointer>

#include <functional>

class QDialogButtonBox;

class RVFilterListSheet : public RVWindowController {
    Q_OBJECT
public:
    using Target = std::function<void(bool changes, const RVBackupFilterArray &filters)>;

    virtual void onDone() = 0;
    virtual void onCancel();

    QMessageBox *alert() const { return m_alert; }

    // Splits `filters` in their order: folder filters to `folders`, all others to `others`.
    static void splitFolders(const RVBackupFilterArray &filters, RVBackupFilterArray &folders, RVBackupFilterArray &others);

protected:
    RVFilterListSheet(QWidget *window, Target target);

    // Done (the default button) and Cancel, connected to onDone() and onCancel().
    QDialogButtonBox *doneCancelButtons();
    // An application-modal warning; the sheet stays open.
    void showAlert(const QString &objectName, const QString &message, const QString &informative);
    // Answers the target and closes.
    void answer(bool changes, const RVBackupFilterArray &filters);
    bool windowShouldClose() override;

private:
    Target m_target;
    bool m_answered = false;
    QPointer<QMessageBox> m_alert;
};
