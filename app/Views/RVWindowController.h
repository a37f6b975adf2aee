#pragma once
// Base of the application's panels: a dialog that is either a sheet (window-modal on a parent
// window, opened without waiting) or a free window, asks windowShouldClose() before closing,
// and deletes itself once closed.

#include <QDialog>

class RVWindowController : public QDialog {
    Q_OBJECT
public:
    explicit RVWindowController(QWidget *parentWindow = nullptr);

    // Shows the panel: as a sheet on `parentWindow` when there is one, else as a window.
    void showPanel();
    // Closes the panel when windowShouldClose() agrees.
    void closeWindow();
    bool isSheet() const { return parentWidget() != nullptr; }

protected:
    virtual bool windowShouldClose() { return true; }
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
};
