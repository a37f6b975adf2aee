#pragma once
// Base of the application's panels: a dialog that is either a sheet (window-modal on a parent
// window, opened without waiting) or a free window, asks windowShouldClose() before closing,
// and deletes itself once closed.

#include <QDialog>

#include <functional>

class QDialogButtonBox;
class QPushButton;

class RVWindowController : public QDialog {
    Q_OBJECT
public:
    explicit RVWindowController(QWidget *parentWindow = nullptr);

    // Shows the panel: as a sheet on `parentWindow` when there is one, else as a window.
    void showPanel();
    // Closes the panel when windowShouldClose() agrees.
    void closeWindow();
    bool isSheet() const { return parentWidget() != nullptr; }
    // Puts a sheet over its parent window (centred across, near its top), on the screen.
    void placeOverParent() { placeOver(this, parentWidget()); }
    // The same for any dialog: `sheet` over the window of `parent` (nothing without one).
    static void placeOver(QWidget *sheet, QWidget *parent);
    // A window opened from another (an assistant, a restore window from the main window): centred
    // over the window of `over` when it is shown, else in the middle of the screen; kept on the
    // screen either way.
    static void placeCentredOver(QWidget *window, QWidget *over);

protected:
    virtual bool windowShouldClose() { return true; }
    // Done (the default button, named "doneButton") and Cancel ("cancelButton") in one box; a
    // click calls `done` or `cancel`. `doneButton`, when given, receives the Done button.
    QDialogButtonBox *doneCancelButtons(std::function<void()> done, std::function<void()> cancel,
                                        QPushButton **doneButton = nullptr);
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
};
