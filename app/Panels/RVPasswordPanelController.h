#pragma once
// The encryption password panel: the password typed twice; OK with two equal, non-empty
// texts hands the target the password's 32-byte digest and closes, Cancel hands nothing.
// Only the digest leaves the panel: the texts are cleared when it closes and the bytes of the
// password are wiped once hashed; nothing here logs either. (Qt keeps its own copies of a
// line edit's text while it is edited; those cannot be wiped from here.)

#include "app/Views/RVWindowController.h"

#include <functional>

class QLineEdit;
class QMessageBox;

class RVPasswordPanelController : public RVWindowController {
    Q_OBJECT
public:
    // passwordPanel:willCloseWithChanges:hashedPassword: — `changes` false and an empty digest
    // for Cancel.
    using Target = std::function<void(bool changes, const QByteArray &hashedPassword)>;

    // Opens the panel as a sheet on `window` (a free window when null).
    static RVPasswordPanelController *passwordPanelOnWindow(QWidget *window, Target target);

    void onOk();
    void onCancel();
    void onHelp();

    QLineEdit *enterPasswordField() const { return m_enter; }
    QLineEdit *confirmPasswordField() const { return m_confirm; }
    // The alert the panel is showing, if any.
    QMessageBox *alert() const;

Q_SIGNALS:
    void passwordPanelDidClose();

private:
    RVPasswordPanelController(QWidget *window, Target target);
    void showAlert(const QString &message, const QString &informative);
    void wipeFields();

    QLineEdit *m_enter;
    QLineEdit *m_confirm;
    Target m_target;
};
