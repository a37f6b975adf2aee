/*
 * Takes a subject, an optional e-mail address and a message, makes a report of them, and posts it
 * or writes it to a file. onSend checks the fields, builds the report once and hands it to a
 * background post; a missing endpoint, or a result other than Sent, leads to saveInstead with the
 * same text. m_sending ties the steps together: setSending switches it along with the fields,
 * onSend returns at once while it is set, and windowShouldClose answers by it. Each finished
 * attempt ends in reportHandled, and closeWindow follows when the report was sent or saved.
 */
#include "app/Panels/Services/RVFeedbackPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Panels/Services/RVReportController.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QDate>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// A QPointer turns null by itself when the window is destroyed, so the next displayFeedbackPanel
// makes a new one instead of using a dangling pointer.
QPointer<RVFeedbackPanelController> g_feedbackPanel;
}

// As long as the window object exists it is shown again as it is, with its position and the text
// in its fields; only a new one is centred.
RVFeedbackPanelController *RVFeedbackPanelController::displayFeedbackPanel()
{
    if (!g_feedbackPanel) {
        g_feedbackPanel = new RVFeedbackPanelController;
        // The constructor has already resized the window, so rect() has its real size. On an
        // available area of 1920 x 1040 at 0,0 the centres are (959,519) and (259,209), which puts
        // the corner at (700,310). Without a primary screen the position is left to the system.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            g_feedbackPanel->move(screen->availableGeometry().center() - g_feedbackPanel->rect().center());
    }
    g_feedbackPanel->showPanel();
    return g_feedbackPanel;
}

// Never makes a window: the answer is null before the first displayFeedbackPanel and after the
// window was destroyed.
RVFeedbackPanelController *RVFeedbackPanelController::sharedPanel()
{
    return g_feedbackPanel;
}

RVFeedbackPanelController::RVFeedbackPanelController()
    : RVWindowController(nullptr)
    , m_subject(new QLineEdit(this))
    , m_email(new QLineEdit(this))
    , m_message(new QPlainTextEdit(this))
    , m_preview(new QPushButton(RVAppStrings::text("Show Report..."), this))
    , m_doNotSend(new QPushButton(RVAppStrings::text("Do Not Send"), this))
    , m_send(new QPushButton(this))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("feedbackPanel"));
    setWindowTitle(RVAppStrings::text("Send Feedback"));
    m_subject->setObjectName(QStringLiteral("subjectTextField"));
    m_email->setObjectName(QStringLiteral("emailTextField"));
    m_email->setPlaceholderText(RVAppStrings::text("Optional: where we may answer you"));
    m_message->setObjectName(QStringLiteral("messageTextView"));
    m_preview->setObjectName(QStringLiteral("configurationReportButton"));
    m_doNotSend->setObjectName(QStringLiteral("doNotSendButton"));
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_status->setObjectName(QStringLiteral("feedbackStatus"));
    m_status->setWordWrap(true);
    QString why;
    // Read here only to word the button and the status line. onSend asks for the endpoint again,
    // so its decision follows the setting at that moment, not the one from when the window was
    // built.
    const bool configured = !RVReportGenerator::reportEndpoint(&why).isEmpty();
    m_send->setText(configured ? RVAppStrings::text("Send") : RVAppStrings::text("Save Report"));
    m_status->setText(configured ? QString()
                                 : RVAppStrings::text("No report address is set up on this computer: the report "
                                                      "will be saved as a file that you can send yourself."));
    // Return in the subject or e-mail field presses this button, while in the message field it
    // starts a new line.
    m_send->setDefault(true);

    auto *intro = new QLabel(RVAppStrings::text("Tell us what happened. A report describing this computer and your "
                                                "backup plans goes with your message; passwords, account names and "
                                                "e-mail addresses of your destinations are masked."),
                             this);
    intro->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(RVAppStrings::text("Subject:"), m_subject);
    form->addRow(RVAppStrings::text("E-mail:"), m_email);
    form->addRow(RVAppStrings::text("Message:"), m_message);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_preview);
    buttons->addStretch(1);
    buttons->addWidget(m_doNotSend);
    buttons->addWidget(m_send);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    // The stretch gives spare height to the form, so a taller window makes room for the message
    // and not for the buttons.
    layout->addLayout(form, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    connect(m_preview, &QPushButton::clicked, this, &RVFeedbackPanelController::onConfigurationReport);
    connect(m_doNotSend, &QPushButton::clicked, this, &RVFeedbackPanelController::onDoNotSend);
    connect(m_send, &QPushButton::clicked, this, &RVFeedbackPanelController::onSend);
    resize(520, 420);
}

QString RVFeedbackPanelController::getEmail() const { return m_email->text().trimmed(); }
// Unlike the two line fields the message is not trimmed: its blank lines and indents reach the
// report as typed.
QString RVFeedbackPanelController::getMessage() const { return m_message->toPlainText(); }
QString RVFeedbackPanelController::getSubject() const { return m_subject->text().trimmed(); }

// Shows a warning on this window without blocking: open() returns at once, so a caller that must
// stop has to return by itself. The box deletes itself when closed, and `name` becomes its object
// name, which tells the warnings apart.
void RVFeedbackPanelController::alert(const QString &message, const QString &informative, const QString &name)
{
    auto *box = new RVMessageBox(QMessageBox::Warning, message, QMessageBox::Ok, this);
    box->setObjectName(name);
    box->setInformativeText(informative);
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Locks or unlocks the form. The status line is written only when sending starts; after that the
// Sent branch clears it and a failed save replaces it.
void RVFeedbackPanelController::setSending(bool sending)
{
    m_sending = sending;
    for (QWidget *w : std::initializer_list<QWidget *>{m_subject, m_email, m_preview, m_doNotSend, m_send})
        w->setEnabled(!sending);
    // Read-only rather than disabled, so the user can still scroll, select and copy the message
    // during the transfer.
    m_message->setReadOnly(sending);
    if (sending)
        m_status->setText(RVAppStrings::text("Sending the report..."));
}

void RVFeedbackPanelController::onSend()
{
    // The button is disabled while sending, but onSend is public and can be called without it;
    // this keeps a second post from starting.
    if (m_sending)
        return;
    // getSubject is trimmed, so a subject of three spaces counts as empty and stops here. The
    // subject is checked before the message, and one warning is shown at a time.
    if (getSubject().isEmpty()) {
        alert(RVAppStrings::text("The subject field is not filled."),
              RVAppStrings::text("You must fill the subject and message field."), QStringLiteral("subjectMissing"));
        return;
    }
    if (getMessage().trimmed().isEmpty()) {
        alert(RVAppStrings::text("The message field is not filled."),
              RVAppStrings::text("You must fill the message field."), QStringLiteral("messageMissing"));
        return;
    }
    const RVReportGenerator generator(getSubject(), getMessage(), getEmail(), {}, RVReportGenerator::Feedback);
    // Built once and captured by value below, so a file saved after a failed post holds the same
    // text that was to be sent. The generator itself is local and must not be captured by
    // reference, since onSend returns before the answer comes.
    const QString report = generator.createReport();
    QString why;
    // With no endpoint nothing is posted and the fields are never locked; `why` becomes the reason
    // shown to the user.
    if (RVReportGenerator::reportEndpoint(&why).isEmpty()) {
        saveInstead(report, why);
        return;
    }
    setSending(true);
    generator.postReportAsync(report, this, [this, report](const RVReportGenerator::PostResult &result) {
        // Must come before closeWindow on either path, because windowShouldClose answers false
        // while m_sending is set.
        setSending(false);
        if (result.status == RVReportGenerator::PostResult::Sent) {
            m_status->clear();
            // Takes the panel's parent and not the panel, which is about to close: the thanks must
            // not depend on a window that goes away.
            auto *box = new RVMessageBox(QMessageBox::Information, RVAppStrings::text("Feedback sent."), QMessageBox::Ok, parentWidget());
            box->setObjectName(QStringLiteral("feedbackSent"));
            box->setInformativeText(RVAppStrings::text("Thank you for your feedback."));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            Q_EMIT reportHandled(true);
            closeWindow();
            return;
        }
        saveInstead(report, result.reason);
    });
}

// The way out when the report cannot be posted; `reason` says why and goes into the log and the
// notice. An empty path from saveReport means failure, with the cause in `error`.
void RVFeedbackPanelController::saveInstead(const QString &report, const QString &reason)
{
    QString error;
    const QString path =
        RVReportGenerator::saveReport(report, RVReportGenerator::defaultSaveFolder(), QDate::currentDate(), &error);
    if (path.isEmpty()) {
        // The window stays open with everything the user wrote.
        m_status->setText(RVAppStrings::text("The report was neither sent nor saved: %1").arg(error));
        alert(RVAppStrings::text("Feedback not sent."),
              RVAppStrings::text("The report could not be saved either (%1). Your message is still here: "
                                 "copy it or try again.")
                  .arg(error),
              QStringLiteral("feedbackNotSaved"));
        Q_EMIT reportHandled(false);
        return;
    }
    // Set before reportHandled is emitted, so that a listener can already read savedReportPath().
    m_savedPath = path;
    RVLOG_INFO(QStringLiteral("Feedback report saved in %1 (%2)").arg(path, reason));
    auto *box = new RVMessageBox(QMessageBox::Information, RVAppStrings::text("Feedback not sent."), QMessageBox::Ok, nullptr);
    box->setObjectName(QStringLiteral("feedbackSaved"));
    // The two-argument arg() fills both places in one pass, so a "%2" that happens to stand in the
    // reason is shown as it is and not replaced by the path.
    box->setInformativeText(RVAppStrings::text("%1 The contents of the report were saved in a file located at %2. "
                                               "You may send this file to the support team yourself.")
                                .arg(reason, path));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // True also stands for a report that was only saved; a listener can tell by savedReportPath().
    Q_EMIT reportHandled(true);
    closeWindow();
}

void RVFeedbackPanelController::onDoNotSend()
{
    closeWindow();
}

// The fields are not checked, so a preview is possible before anything is filled in. The text is
// made afresh on each click, and onSend builds its own.
void RVFeedbackPanelController::onConfigurationReport()
{
    const RVReportGenerator generator(getSubject(), getMessage(), getEmail(), {}, RVReportGenerator::Feedback);
    RVReportController::displayReportSheetOnWindow(this, generator.createReport());
}
