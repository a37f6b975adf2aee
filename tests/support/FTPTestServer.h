#pragma once
// A real FTP server on loopback, serving a folder of its own to one account, plain or with TLS
// under a test CA made for the run: pyftpdlib (tests/peers/ftp/ftp_server.py run by the system's
// python), with the faults and logs the tests steer, or vsftpd in Debian's stock configuration
// (tests/peers/ftp/start-vsftpd.sh; root only, the account a system account of that name).

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QString>

#include <memory>

namespace TestSupport {

class FTPTestServer {
public:
    struct Options {
        enum class Program { Pyftpdlib, Vsftpd };
        Program program = Program::Pyftpdlib;
        QString user = QStringLiteral("backup");
        QString password = QStringLiteral("se:cret pw");
        bool tls = false;
        // Where the served folder, the test CA and the command log go; a private one when empty.
        QString workFolder;
        // Bytes per second the server takes in of an upload's data; 0 for no limit (plain only).
        qint64 uploadBytesPerSecond = 0;
        // Bytes per second the server sends of a download's data; 0 for no limit (plain only).
        qint64 downloadBytesPerSecond = 0;
        // How client sessions are served: all on one thread, or each on a thread or in a
        // process of its own (its control connection and its data connections).
        enum class Sessions { OneThread, ThreadEach, ProcessEach };
        Sessions sessions = Sessions::OneThread;
        // A folder under the root (made if missing) where the account may list but neither read nor change.
        QString readOnlyFolder;
        // Where the server once sends a reply nothing asked for (see ftp_server.py's --unasked).
        QString unasked;
    };

    explicit FTPTestServer(const Options &options);
    FTPTestServer() : FTPTestServer(Options()) {}
    ~FTPTestServer();
    FTPTestServer(const FTPTestServer &) = delete;
    FTPTestServer &operator=(const FTPTestServer &) = delete;

    // Starts the server (on its previous port after a stop); false when it did not come up.
    bool start();
    // Kills the server at once, as a crash or a pulled cable would.
    void kill();
    // Limits what the server takes in of an upload's data, from its next start.
    void setUploadBytesPerSecond(qint64 rate) { m_options.uploadBytesPerSecond = rate; }
    // Limits what the server sends of a download's data, from its next start.
    void setDownloadBytesPerSecond(qint64 rate) { m_options.downloadBytesPerSecond = rate; }
    // Serves client sessions this way from its next start.
    void setSessions(Options::Sessions sessions) { m_options.sessions = sessions; }
    bool isRunning() const;
    // The server's process (its sessions' processes are its children); 0 when not running.
    qint64 processId() const;

    // "127.0.0.1:port"
    QString host() const;
    quint16 port() const { return m_port; }
    const QString &root() const { return m_root; }
    const QString &user() const { return m_options.user; }
    const QString &password() const { return m_options.password; }
    // The PEM file of the CA that signed the server's certificate (TLS only).
    const QString &caFile() const { return m_caFile; }
    // Every command received so far (one per line, the password masked; pyftpdlib only).
    QStringList commands() const;
    void clearCommands();
    // Over TLS: how each data connection so far began, "full" or "resumed" (its TLS handshake);
    // "unasked" and the reply for one the client dropped before it sent a command, which the
    // server answered on the control connection all the same.
    QStringList dataHandshakes() const;

    // Makes a CA and a certificate for 127.0.0.1 signed by it in `folder`; false on failure.
    static bool makeTestCA(const QString &folder, QString *caFile, QString *certFile, QString *keyFile);

private:
    Options m_options;
    std::unique_ptr<TemporaryFolder> m_work;
    QString m_folder;
    QString m_root;
    QString m_caFile;
    QString m_certFile;
    QString m_keyFile;
    QString m_log;
    QString m_handshakes;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace TestSupport
