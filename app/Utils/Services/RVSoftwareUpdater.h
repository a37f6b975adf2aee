#pragma once
// Looks for a newer version of the product in the update feed and tells the user about it; it
// never downloads or installs anything by itself.
//
// The feed is a small JSON document at an https address (the build's address unless the user
// default "RVUpdateFeedURL" names another):
//     {"version": "2.3.0", "build": "4612", "url": "https://…/package", "notes": "…"}
// "version" (dotted numbers) and "build" (a number) are compared with this build's; "url" is
// the page or package offered in the notice (https only), "notes" an optional short text.
//
// Settings, in the application's defaults:
//   "updatePreferences"           {"autoCheckForUpdates": bool (true when missing),
//                                  "updateCheckInterval": 0 daily, 1 weekly, 2 monthly,
//                                  3 only at start-up (0 when missing)} — what the
//                                  preferences window shows;
//   "RVUpdateAutomaticChecks"     bool, "RVUpdateCheckInterval" seconds,
//   "RVUpdateCheckAtStartup"      bool — what the updater follows, derived from the above;
//   "RVUpdateLastCheckTime"       when the feed was last read.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QMessageBox;
class QTimer;
class QWidget;

class RVSoftwareUpdater : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool automaticChecks = true;
        qint64 intervalSeconds = 86400;
        bool checkAtStartup = false;
    };
    struct Release {
        QString version; // "2.3.0"
        QString build;   // "4612"
        QString url;
        QString notes;
    };
    struct Result {
        enum Status { UpToDate, NewerAvailable, Failed } status = Failed;
        Release release;
        QString reason; // why it failed
    };

    static RVSoftwareUpdater &sharedUpdater();

    // The settings the updater follows for a choice of the preferences window.
    static Settings settingsForPreferences(const QVariantMap &updatePreferences);
    // Stores those settings (the preferences window calls it on every change).
    static void applyPreferences(const QVariantMap &updatePreferences);
    static QVariantMap updatePreferences();
    static Settings currentSettings();

    // The feed address in force; empty when the build names none.
    static QString feedAddress();
    // This build's version and build number.
    static QString currentVersion();
    static QString currentBuild();
    // True when `release` is newer than `version`/`build`.
    static bool isNewer(const Release &release, const QString &version, const QString &build);
    // Reads a feed document; an invalid one fails with its reason.
    static Result parseFeed(const QByteArray &document, const QString &version, const QString &build);
    // Reads the feed at `url` (https only, small, bounded in time) on the calling thread.
    static Result fetchSync(const QString &url);

    // At start-up: registers the feed address, then checks now when the settings say so (check
    // at start-up, or automatic checks whose interval has passed) and keeps checking at the
    // interval while automatic checks are on.
    void applicationDidFinishLaunching();
    // Reads the feed off the main thread. `userAsked` also reports "up to date" and failures;
    // otherwise only a newer version is shown. The notice goes on `window` when given.
    void checkForUpdates(bool userAsked, QWidget *window = nullptr);
    bool isChecking() const { return m_checking; }
    // The notice of the last check while it is shown.
    QMessageBox *notice() const { return m_notice; }

Q_SIGNALS:
    void checkFinished(const RVSoftwareUpdater::Result &result);

private:
    RVSoftwareUpdater();
    void finished(const Result &result, bool userAsked, QWidget *window);
    void scheduleNextCheck();

    bool m_checking = false;
    QTimer *m_timer = nullptr;
    QPointer<QMessageBox> m_notice;
};
