#pragma once
// The background service's state, on the main window's page shown while the daemon is not
// ready: a message, a spinning indicator while it initializes, and a start button while it
// does not run.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class RVRavlodStateView : public QWidget {
    Q_OBJECT
public:
    explicit RVRavlodStateView(QWidget *parent = nullptr);

    void ravlodNotRunning();
    void ravlodInitializing();
    void ravlodInitialized();
    // While a start asked from here is under way: the button is disabled.
    void ravlodStarting();
    // A start that failed: the reason under the message, the button back.
    void ravlodStartFailed(const QString &reason);

    QLabel *messageLabel() const { return m_message; }
    QPushButton *startButton() const { return m_start; }
    QLabel *errorLabel() const { return m_error; }

Q_SIGNALS:
    void startRequested();

private:
    QLabel *m_message;
    QLabel *m_error;
    QProgressBar *m_progress;
    QPushButton *m_start;
};
