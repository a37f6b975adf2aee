#pragma once
// The notice that recommends a system update: on the oldest system the package supports, a
// point release older than the one the product was made for gets a recommendation to update,
// once the background service is known to run. The system is read from the os-release file and,
// for Debian, the point release from /etc/debian_version.

#include <QString>

class QMessageBox;
class QWidget;

class RVSystemUpdateCheck {
public:
    struct SystemVersion {
        QString id;   // os-release ID ("debian")
        QString name; // os-release NAME ("Debian GNU/Linux")
        int major = -1;
        int minor = -1;
    };
    // Unknown parts stay -1 / empty.
    static SystemVersion read(const QString &osReleasePath = QStringLiteral("/etc/os-release"),
                              const QString &debianVersionPath = QStringLiteral("/etc/debian_version"));
    // The version to update to ("12.5"), or empty when none is recommended.
    static QString recommendation(const SystemVersion &system);
    // Logs the detected version and, when an update is recommended, shows the notice on
    // `window` (or as a window of its own) and answers it; null otherwise.
    static QMessageBox *checkForSystemUpdate(QWidget *window, const SystemVersion &system = read());
};
