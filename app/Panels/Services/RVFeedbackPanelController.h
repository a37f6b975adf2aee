#pragma once
// The feedback window: subject, e-mail address and message, a preview of the report that goes
// with them, and Send. Sending runs in the background with the window kept open and its
// fields locked; with no report address configured the window saves the report as a file
// instead. The window closes only after the report was sent or saved: the user's message is
// never lost to a failure.

#include "app/Utils/Services/RVReportGenerator.h"
#include "app/Views/RVWindowController.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class RVFeedbackPanelController : public RVWindowController {
    Q_OBJECT
public:
    // The one feedback window, made and centred on first use, shown and raised.
    static RVFeedbackPanelController *displayFeedbackPanel();
    static RVFeedbackPanelController *sharedPanel();

    QString getEmail() const;
    QString getMessage() const;
    QString getSubject() const;

    QLineEdit *subjectTextField() const { return m_subject; }
    QLineEdit *emailTextField() const { return m_email; }
    QPlainTextEdit *messageTextView() const { return m_message; }
    QPushButton *sendButton() const { return m_send; }
    QLabel *statusLabel() const { return m_status; }
    bool isSending() const { return m_sending; }
    // Where the report was saved last (empty when it was not).
    QString savedReportPath() const { return m_savedPath; }

    void onSend();
    void onDoNotSend();
    void onConfigurationReport();

Q_SIGNALS:
    // Sent or saved (the window closes then), or failed (it stays open).
    void reportHandled(bool delivered);

protected:
    bool windowShouldClose() override { return !m_sending; }

private:
    RVFeedbackPanelController();
    void alert(const QString &message, const QString &informative, const QString &name);
    void setSending(bool sending);
    void saveInstead(const QString &report, const QString &reason);

    QLineEdit *m_subject;
    QLineEdit *m_email;
    QPlainTextEdit *m_message;
    QPushButton *m_preview;
    QPushButton *m_doNotSend;
    QPushButton *m_send;
    QLabel *m_status;
    bool m_sending = false;
    QString m_savedPath;
};
