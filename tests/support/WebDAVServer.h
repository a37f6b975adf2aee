#pragma once
// A WebDAV server on 127.0.0.1 for tests and benchmarks, started from tests/peers/webdav: a real
// one (lighttpd with its WebDAV module, Apache httpd with mod_dav_fs in Debian's stock
// configuration, or nginx with its dav and dav-ext modules, root only) or the stand-in with quota and faults on demand. All speak TLS with a test
// authority made at start (caFile()) and Basic authentication.

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace TestSupport {

class WebDAVServer {
public:
    enum class Kind { Lighttpd, Apache, Nginx, StandIn };

    // Keeps its files below `folder` (the served tree is rootFolder()).
    WebDAVServer(Kind kind, const QString &folder, const QString &user = QStringLiteral("member"),
                 const QString &password = QStringLiteral("Secret pass:1"));
    ~WebDAVServer();
    WebDAVServer(const WebDAVServer &) = delete;
    WebDAVServer &operator=(const WebDAVServer &) = delete;

    // Starts the server (again on the same port after stop()); empty on success, else why not.
    QString start(qint64 quotaBytes = -1);
    // Apache: serves the tree below "/<path>/" instead of the top (from the next start).
    void setBasePath(const QString &path) { m_basePath = path; }
    // Apache: its error log (workers that died are told there).
    QString errorLog() const;
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    int port() const { return m_port; }
    // "127.0.0.1:<port>": the device setting "host".
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString caFile() const { return m_folder + QStringLiteral("/ca.pem"); }
    // One line per request, where the server keeps one (Apache).
    QString accessLog() const { return m_folder + QStringLiteral("/log/access.log"); }
    QString rootFolder() const { return m_folder + QStringLiteral("/root"); }
    const QString &user() const { return m_user; }
    const QString &password() const { return m_password; }

    // Stand-in only: a fault as JSON (see standin.py), or the request counts.
    bool inject(const QByteArray &json);
    QByteArray counts();

private:
    QByteArray curl(const QStringList &args);

    Kind m_kind;
    QString m_folder;
    QString m_user;
    QString m_password;
    QProcess m_process;
    int m_port = 0;
    QString m_basePath;
};

} // namespace TestSupport
