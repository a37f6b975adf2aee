#pragma once
// The removal of the product, run as root (through pkexec from the window, or by hand):
// the background service is stopped and disabled through systemd and waited for, the
// application and the agent are asked to quit, the agent's login item goes, the installed files
// go (exactly those the installation listed), and the service's state goes, except the backup
// plans' databases and keychains when they are kept. When the service would not stop, all of its
// state is kept. No step stops the others; each one reports a line on the standard output:
//     "ok<TAB>text", "failed<TAB>text: why" or "kept<TAB>text: why".

#include "RavloUninstaller/RVInstallManifest.h"

#include <QList>
#include <QString>

#include <functional>

class RVUninstaller {
public:
    enum class StepStatus { Ok, Failed, Kept };
    struct Step {
        StepStatus status = StepStatus::Ok;
        QString text;
        QString why;
        QString line() const;
        static bool parse(const QString &line, Step *step);
    };

    struct Settings {
        bool keepExistingBackupPlans = false;
        QString prefix;         // the installation's prefix
        QString machineRoot;    // where the service's state lies ("/" in production)
        int stopTimeoutMs = 90000;
    };

    explicit RVUninstaller(const Settings &settings);

    // Runs every step; -1 when not running as root (nothing done), 0 when every step succeeded,
    // 1 otherwise. `report` hears each step as it ends.
    int uninstall(const std::function<void(const Step &)> &report);

    const QList<Step> &steps() const { return m_steps; }

    // Asks every process running the program at `path` to end (SIGTERM, then SIGKILL after
    // `graceMs`); answers how many there were. Processes are matched by their exact program path.
    static int killProgram(const QString &path, int graceMs = 3000);
    // Whether a process runs the program at `path`.
    static bool isProgramRunning(const QString &path);

private:
    void add(StepStatus status, const QString &text, const QString &why = QString());
    bool stopService(const QString &daemonPath);
    void removeInstalledFiles(const RVInstallManifest &manifest);
    void removeStateFolder(const QString &parent, const QString &name, const QString &text);

    Settings m_settings;
    QList<Step> m_steps;
    std::function<void(const Step &)> m_report;
};
