#pragma once
// Diagnostic reports: a plain-text description of the product, this computer and the backup
// plans (every plan with its secrets masked), followed by the tails of the crash logs and log
// files, posted as form fields to the report endpoint, or saved as a file.
//
// The endpoint is a setting (application setting "ReportEndpoint", or the environment variable
// RAVLO_REPORT_URL); none is configured by default, and only an https address is used, with
// the peer's certificate and name checked and time-outs on connecting and on the whole post.
// Posting happens on a thread of its own: the window never waits for the network.

#include "platform/values/PlistValue.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>

#include <functional>

class RVReportGenerator {
public:
    enum ScoutProject { Configuration = 0, Feedback = 1, CrashReport = 2 };

    // `backupPlanInfo`: the plan to describe (its dictionary), empty for every plan of the
    // daemon.
    RVReportGenerator(const QString &subject, const QString &message, const QString &email,
                      const RVDictionary &backupPlanInfo, int scoutProject);

    QString createReport() const;
    // The form body: Description, Extra, Email, ForceNewBugs, ScoutUserName, ScoutProject,
    // ScoutArea, each URL-encoded.
    QByteArray formBody(const QString &report) const;
    QString scoutProjectName() const;

    const QString &subject() const { return m_subject; }
    const QString &message() const { return m_message; }
    const QString &email() const { return m_email; }
    int scoutProject() const { return m_scoutProject; }
    QString area() const { return m_area; }
    void setArea(const QString &v) { m_area = v; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &v) { m_userName = v; }
    bool forceNewBugs() const { return m_forceNewBugs; }
    void setForceNewBugs(bool v) { m_forceNewBugs = v; }

    // The plans part of the report: the masked description of the given plan, else of every
    // plan the daemon holds; a sentence when the daemon cannot be asked.
    QString backupPlansDescription() const;

    // Appends "   <header>\n", the last `sizeLimit` bytes of the file (decoded as UTF-8, a
    // character cut at the start dropped, bad bytes replaced) and a line feed; nothing when
    // the file cannot be read. An application that runs as root for another account (sudo,
    // pkexec) reads it with that account's rights: a report holds only what its user may read.
    static void appendFile(QString &report, const QString &path, const QString &header, qint64 sizeLimit);
    static constexpr qint64 kTailBytes = 1048576;

    // The configured endpoint, or empty. An address that is not https is not used (and its
    // refusal is told through `why`).
    static QString reportEndpoint(QString *why = nullptr);

    struct PostResult {
        enum Status { Sent, NotConfigured, Failed } status = Failed;
        QString reason; // for the user and the log when not sent
    };
    // Posts `body` to `url` and reads the answer; blocks (call it off the main thread).
    static PostResult postSync(const QString &url, const QByteArray &body, long timeoutSeconds = 60);
    // An answer whose XML root element is "Success".
    static bool isSuccessReply(const QByteArray &reply, QString *why = nullptr);
    // Posts the report in the background; `done` runs on the main thread (unless `context` is
    // gone by then).
    void postReportAsync(const QString &report, QObject *context, std::function<void(const PostResult &)> done) const;
    // The configuration report of a plan just made, sent in the background once the current
    // event is over, when a report address is configured; otherwise nothing happens. A
    // failure is only logged: the user is never asked or kept waiting.
    static void postConfigurationReport(const RVDictionary &backupPlanInfo);

    // Saves the report in `folder` as "Ravlo-<yyyy-MM-dd>.txt", or "Ravlo-<date>(n).txt" when
    // that exists: never over an existing file. Answers the path, or empty with `error` set.
    static QString saveReport(const QString &report, const QString &folder, const QDate &date, QString *error);
    // The desktop folder when there is one, else the home folder.
    static QString defaultSaveFolder();

private:
    QString m_subject;
    QString m_message;
    QString m_email;
    QString m_area = QStringLiteral("Stashwell-Linux");
    QString m_userName = QStringLiteral("AutoBug");
    bool m_forceNewBugs = false;
    RVDictionary m_backupPlanInfo;
    int m_scoutProject;
};
