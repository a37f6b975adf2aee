#pragma once
// The loopback HTTPS stand-in for the diagnostic report endpoint (tests/peers/report_endpoint.py),
// serving a certificate of a test certificate authority that this process then trusts.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

namespace TestSupport {

class ReportEndpointServer {
public:
    // `caFolder` holds the test authority (ca.pem, server.pem, server.key); it is made there
    // when missing, so a folder another stand-in made can be shared.
    explicit ReportEndpointServer(const QString &caFolder);
    ~ReportEndpointServer();
    ReportEndpointServer(const ReportEndpointServer &) = delete;
    ReportEndpointServer &operator=(const ReportEndpointServer &) = delete;

    // Starts the server answering in `mode` ("success", "html" or "stall"), trusts the
    // authority (RAVLO_TLS_CA_FILE) and answers the endpoint address; empty when it failed.
    QString start(const char *mode);
    // Stops the server and forgets the trust and any configured report address.
    void stop();

    // The request bodies received so far, oldest first.
    QList<QByteArray> posts() const;
    // One decoded form field of a request body.
    static QString field(const QByteArray &post, const QString &name);

private:
    QString m_caFolder;
    QString m_log;
    QProcess m_server;
};

} // namespace TestSupport
