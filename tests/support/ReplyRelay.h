#pragma once
// A relay on 127.0.0.1 in front of a test server (tests/peers/reply_relay.py) that loses the
// answer to one chosen command: the server carries the command out, and the client never hears
// how it went. Clients connect to port() instead of the server's port.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

class ReplyRelay {
public:
    enum class Protocol { FTP, HTTP };
    // How the answer is lost: the server's final reply is thrown away once it came, or both
    // connections are closed as soon as the command went to the server.
    enum class Loss { Drop, Cut };

    // For HTTP, `tlsCertificate` (certificate and key in one file) makes the relay speak TLS to
    // its clients, and it speaks TLS to the server too.
    ReplyRelay(Protocol protocol, quint16 serverPort, const QString &tlsCertificate = QString());
    ~ReplyRelay();
    ReplyRelay(const ReplyRelay &) = delete;
    ReplyRelay &operator=(const ReplyRelay &) = delete;

    // Empty on success, else why not.
    QString start();
    quint16 port() const { return m_port; }

    // The `occurrence`th command `verb` from now loses its answer; with `text` (no blanks), the
    // occurrence-th of those whose line (an HTTP request's head) holds it. With `occurrence` 0,
    // every one of them does, until disarm.
    static constexpr int kEveryOne = 0;
    bool arm(Loss loss, const QByteArray &verb, int occurrence, const QByteArray &text = QByteArray());
    bool disarm();
    // How often the armed command was met since the last arm (0 or 1, any number for kEveryOne).
    int fired();
    // The commands met since the last call (or arm), in their order.
    QStringList seen();

    static QString lossName(Loss loss) { return loss == Loss::Drop ? QStringLiteral("drop") : QStringLiteral("cut"); }

private:
    QByteArray ask(const QByteArray &line);

    Protocol m_protocol;
    quint16 m_serverPort;
    QString m_tlsCertificate;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace TestSupport
