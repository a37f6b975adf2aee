#pragma once
// One libcurl easy handle set up the way every network destination of this system needs it:
// libcurl initialised once per process before any handle exists, no signals (the daemon is
// threaded), explicit connect and stall time-outs, only the protocols asked for, TLS peer and
// host verification always on, redirects never followed, nothing logged.
//
// Certificates are checked against the system's bundle of trusted certificates, one file. The
// environment variable RAVLO_TLS_CA_FILE names a PEM file used instead (a private CA, or the test
// CA of the tests); it is read by the process that makes the handle, so in production only the
// service's own environment can set it. The system's folder of hashed certificates is not looked
// in as well (on this system it holds the bundle's certificates): with a file alone, libcurl builds
// the store once and keeps it for the connections that follow, where a folder as well makes it
// read and decode the whole bundle for every connection (tens of milliseconds of processor for the
// system's bundle, for each FTP data connection).

#include <QByteArray>
#include <QString>

typedef void CURL;

class RVCurlEasy {
public:
    struct Options {
        // Comma-separated scheme names, e.g. "ftp,ftps" or "https".
        const char *protocols = "https";
        long connectTimeoutSeconds = 20;
        // A transfer slower than this many bytes a second for `lowSpeedSeconds` is stopped.
        long lowSpeedBytesPerSecond = 100;
        long lowSpeedSeconds = 20;
    };

    explicit RVCurlEasy(const Options &options);
    ~RVCurlEasy();
    RVCurlEasy(const RVCurlEasy &) = delete;
    RVCurlEasy &operator=(const RVCurlEasy &) = delete;

    // Null when libcurl could not make a handle.
    CURL *handle() const { return m_handle; }
    // Clears every option (the connections stay cached) and sets the common ones again.
    void reset();

    // Initialises libcurl for the process; safe to call from any thread, any number of times.
    static void globalInit();
    // The CA file named by RAVLO_TLS_CA_FILE, or null for the system's bundle.
    static QByteArray caFile();
    // One path component escaped for a URL ("/" included).
    static QByteArray escape(CURL *handle, const QByteArray &component);

private:
    void applyCommonOptions();

    Options m_options;
    CURL *m_handle = nullptr;
};
