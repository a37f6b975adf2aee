#pragma once
// The licence agreement shipped with the application ("License.txt" of its resources), as a
// sheet on a window or as a window of its own.

#include "app/Views/RVWindowController.h"

class QTextBrowser;

class RVLicensePanelController : public RVWindowController {
    Q_OBJECT
public:
    static RVLicensePanelController *licensePanelOnWindow(QWidget *window);
    // The text shown: the resource's text, or a line saying it is missing.
    static QString licenseText();

    QTextBrowser *licenseTextView() const { return m_text; }

private:
    explicit RVLicensePanelController(QWidget *window);
    QTextBrowser *m_text;
};
