/*
 * Collects a password typed twice and passes its digest to a callback. passwordPanelOnWindow shows
 * the panel and returns at once; the outcome reaches the target later, through onOk or onCancel.
 * Both of these clear the fields, call the target, drop it and close the window. A failed check in
 * onOk returns before any of that, so the panel stays open with its target and the user can try
 * again.
 */
#include "app/Panels/RVPasswordPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVUnavailableWindow.h"
#include "app/Utils/RVUserGuide.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

RVPasswordPanelController *RVPasswordPanelController::passwordPanelOnWindow(QWidget *window, Target target)
{
    // Tested before the move, which may leave the parameter empty. Release builds drop the
    // assertion, so onOk and onCancel test the target again.
    Q_ASSERT(target);
    auto *panel = new RVPasswordPanelController(window, std::move(target));
    panel->showPanel();
    return panel;
}

RVPasswordPanelController::RVPasswordPanelController(QWidget *window, Target target)
    : RVWindowController(window)
    , m_enter(new QLineEdit)
    , m_confirm(new QLineEdit)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("passwordPanel"));
    setWindowTitle(RVAppStrings::text("Encryption Password"));
    for (QLineEdit *field : {m_enter, m_confirm}) {
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        field->setMinimumWidth(220);
    }
    m_enter->setObjectName(QStringLiteral("enterPasswordField"));
    m_confirm->setObjectName(QStringLiteral("confirmPasswordField"));

    auto *explanation = new QLabel(RVAppStrings::text(
        "Type the password that encrypts your backups. Keep it safe: without it the backups cannot be restored."));
    explanation->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(RVAppStrings::text("Password:"), m_enter);
    form->addRow(RVAppStrings::text("Confirm:"), m_confirm);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(RVAppStrings::text("Cancel"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &RVPasswordPanelController::onOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &RVPasswordPanelController::onCancel);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &RVPasswordPanelController::onHelp);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QMessageBox *RVPasswordPanelController::alert() const
{
    // Finds the box by the object name showAlert gives it. The box deletes itself on closing, so
    // no pointer is kept that could dangle.
    return findChild<QMessageBox *>(QStringLiteral("passwordAlert"));
}

void RVPasswordPanelController::showAlert(const QString &message, const QString &informative)
{
    auto *box = new RVMessageBox(QMessageBox::Warning, message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("passwordAlert"));
    box->setInformativeText(informative);
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Returns without waiting for the user, which is why the box lives on the heap.
    box->open();
}

void RVPasswordPanelController::wipeFields()
{
    m_enter->clear();
    m_confirm->clear();
}

void RVPasswordPanelController::onOk()
{
    const QString enter = m_enter->text();
    const QString confirm = m_confirm->text();
    // Applies only when both fields are empty: "abc" with an empty second field is reported as a
    // mismatch. Past both checks the password is equal and non-empty.
    if (enter.isEmpty() && confirm.isEmpty()) {
        showAlert(RVAppStrings::text("You must type a password"),
                  RVAppStrings::text("In order to be able to encrypt your data you must supply a password."));
        return;
    }
    if (enter != confirm) {
        showAlert(RVAppStrings::text("Password mismatch"),
                  RVAppStrings::text("The passwords you entered do not match. Please try again."));
        return;
    }
    // One array serves both steps: it first holds the password's bytes, then hashPassword replaces
    // them with the digest.
    QByteArray digest = RVPasswordUtils::passwordWithPlainText(enter);
    RVPasswordUtils::hashPassword(&digest); // wipes the password's bytes as it hashes them
    wipeFields();
    // The target runs while the digest still has its value; clearing comes afterwards.
    if (m_target)
        m_target(true, digest);
    RVPasswordUtils::clearPassword(&digest);
    // Releases whatever the callback captured, and a repeated call finds no target to notify
    // twice.
    m_target = nullptr;
    closeWindow();
    Q_EMIT passwordPanelDidClose();
}

void RVPasswordPanelController::onCancel()
{
    wipeFields();
    if (m_target)
        m_target(false, QByteArray());
    m_target = nullptr;
    closeWindow();
}

void RVPasswordPanelController::onHelp()
{
    RVUserGuide::open(this);
}
