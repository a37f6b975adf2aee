/*
 * Reads the licence from the resource folder while the panel is being built and shows it until OK
 * closes the panel.
 */
#include "app/Panels/Services/RVLicensePanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVApplicationSupport.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

RVLicensePanelController *RVLicensePanelController::licensePanelOnWindow(QWidget *window)
{
    auto *panel = new RVLicensePanelController(window);
    panel->showPanel();
    return panel;
}

// The text is decoded as UTF-8. A file that cannot be opened, or one of 1048576 bytes or more,
// gives the replacement line; an empty file opens normally and gives an empty text.
QString RVLicensePanelController::licenseText()
{
    QFile file(RVApplicationSupport::resourceFolder() + QStringLiteral("/License.txt"));
    // A licence text is short; a huge file is not one.
    if (file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
        return QString::fromUtf8(file.readAll());
    return RVAppStrings::text("The licence text is not installed.");
}

RVLicensePanelController::RVLicensePanelController(QWidget *window)
    : RVWindowController(window)
    , m_text(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("licensePanel"));
    setWindowTitle(RVAppStrings::text("License"));
    m_text->setObjectName(QStringLiteral("licenseTextView"));
    // Set as plain text, because a QTextBrowser could otherwise take angle brackets in the licence
    // for markup.
    m_text->setPlainText(licenseText());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RVLicensePanelController::closeWindow);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
    resize(480, 420);
}
