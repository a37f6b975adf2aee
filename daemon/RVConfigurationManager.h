#pragma once
// The daemon's configuration, read once from "RavlodConfig.plist" in the configurations folder.
// Every key is optional; a missing or unreadable file leaves the defaults. The file is never
// written by the daemon.
//
//   rootPath                    string   "/"   kept, used by nothing else
//   transferNotificationPeriod  integer  1     least seconds between two transfer reports of a plan
//   scanNotificationMinPeriod   integer  2     kept, used by nothing else
//   usageReportHost             string   ""    host (optionally ":port") of the usage report;
//                                              empty: no report is sent
//   maxPlansPerUser             integer  32    most backup plans an account other than root
//                                              may have (1 or more)

#include <QString>

#include <mutex>

class RVConfigurationManager {
public:
    static RVConfigurationManager &sharedInstance();
    static QString configurationFilePath();

    // A configuration with the defaults (tests, tools); sharedInstance() loads the file.
    RVConfigurationManager();

    quint32 transferNotificationPeriod() const;
    quint32 scanNotificationMinPeriod() const;
    QString rootPath() const;
    void setRootPath(const QString &path);
    QString usageReportHost() const;
    quint32 maxPlansPerUser() const;

    // Reads the file at `path` into the fields; keys that are absent or of the wrong kind keep
    // their values.
    void loadConfiguration(const QString &path);

private:
    mutable std::mutex m_mutex;
    QString m_rootPath = QStringLiteral("/");
    quint32 m_transferNotificationPeriod = 1;
    quint32 m_scanNotificationMinPeriod = 2;
    QString m_usageReportHost;
    quint32 m_maxPlansPerUser = 32;
};
