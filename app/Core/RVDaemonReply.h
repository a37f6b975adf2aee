#pragma once
// The outcome of one call of the daemon: its decoded answer, or why there is none.

#include <QString>
#include <QVariant>

struct RVDaemonReply {
    bool ok = false;       // the daemon answered (value may still be empty: a nil answer)
    QVariant value;        // the decoded answer
    QString errorName;     // a D-Bus error name, or one of the names below
    QString errorMessage;

    static QString notConnectedError() { return QStringLiteral("com.ravlo.Sorvane.Error.NotConnected"); }
    static QString invalidReplyError() { return QStringLiteral("com.ravlo.Sorvane.Error.InvalidReply"); }

    bool isNotConnected() const { return errorName == notConnectedError(); }
    bool isAccessDenied() const { return errorName.endsWith(QLatin1String(".AccessDenied")); }
    // The daemon is doing the same work for this account already: asking again later may do.
    bool isBusy() const { return errorName.endsWith(QLatin1String(".Busy")); }
    // No answer came in time: the daemon may still have done what was asked.
    bool isNoAnswer() const { return errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply"); }
};
