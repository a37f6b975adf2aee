#pragma once
// The uninstaller's window: an introduction, the uninstall step while the removal runs with
// administrator rights, and the finish step with the result of every removal step.
//
// The removal runs as this very program started again through pkexec with "-uninstall" (and
// "-keepExistingBackupPlans" when the user keeps the plans); its step lines are read as they
// come and shown, and its exit status decides between the success and the error text. A
// refused or dismissed authorization leaves the window on the introduction.

#include "RavloUninstaller/RVUninstaller.h"

#include <QDialog>
#include <QProcess>
#include <QStringList>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class RVInactiveMatrix;

class RVUninstallerController : public QDialog {
    Q_OBJECT
public:
    explicit RVUninstallerController(QWidget *parent = nullptr);
    ~RVUninstallerController() override;

    // The program and leading arguments that run the removal with administrator rights
    // ("pkexec <this program>" unless set); "-uninstall" and the keep switch are appended.
    void setPrivilegedRunner(const QStringList &runner) { m_runner = runner; }
    // Answers the keep-plans question without asking (for scripted runs); unset asks.
    void setKeepAnswer(int keep) { m_keepAnswer = keep; }

    QString currentTab() const;
    bool wasUninstallOk() const { return m_wasUninstallOk; }
    QStringList resultLines() const;
    QString finishText() const;
    static QString landingUrl();

public Q_SLOTS:
    void onContinue();
    void onCancel();

Q_SIGNALS:
    void privilegedRunFinished();

private:
    void selectTab(const QString &name);
    void runRootUninstaller();
    void privilegedOutput();
    void privilegedFinished(int exitCode, QProcess::ExitStatus status);
    void addStepLine(const QString &line);

    QStackedWidget *m_tabs = nullptr;
    RVInactiveMatrix *m_uninstallStepMatrix = nullptr;
    QPushButton *m_continueButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QProgressBar *m_uninstallProgress = nullptr;
    QListWidget *m_progressList = nullptr;
    QLabel *m_introduction = nullptr;
    QLabel *m_finishUpText = nullptr;
    QLabel *m_authorizationNote = nullptr;
    QListWidget *m_resultList = nullptr;
    QProcess *m_process = nullptr;
    QByteArray m_pending;
    QStringList m_runner;
    int m_keepAnswer = -1;
    bool m_keepExistingBackupPlans = false;
    bool m_wasUninstallOk = true;
    bool m_running = false;
};
