/*
 * Runs a WebDAV server out of a temporary folder for each test, so a test can compare what the
 * file manager reports with the files really on the server's disk. SetUp starts the server, points
 * the TLS setting at its CA file, connects m_manager and creates the plan folder, in that order. A
 * test then writes a source under local(), sends it through XorCallbacks, and compares
 * readFile(served(name)) with xored(data).
 */
#pragma once
// A file manager connected to a WebDAV server started for the test.
#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RViDiskFileManager.h"
#include "kit/filemanagers/RViDiskSession.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebDAVServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <memory>

namespace WebDAVTest {

using TestSupport::WebDAVServer;

// A file that cannot be opened gives the text "<missing>", so an absent file never compares equal
// to an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a void function and leaves only this one: after a failure the calling test
// runs on.
inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Flips every byte (a stand-in for the plan's stream cipher) and can stop the copy.
class XorCallbacks : public RVCopyCallbacks {
public:
    // With stopAfter = 2, calls 1 and 2 return 0 and the third returns -1; 0 stops at the first
    // call and a negative value never stops.
    int32_t copyProgress(uint64_t bytes, uint64_t total) override
    {
        lastBytes = bytes;
        lastTotal = total;
        ++progressCalls;
        return stopAfter >= 0 && progressCalls > stopAfter ? -1 : 0;
    }
    // The output points into block, so it holds only until the next preWrite or the end of this
    // object.
    void preWrite(const void *buffer, uint32_t inSize, const void **out, uint32_t *outSize) override
    {
        block = QByteArray(static_cast<const char *>(buffer), qsizetype(inSize));
        for (char &c : block)
            c = char(c ^ 0x5A);
        transformed += inSize;
        *out = block.constData();
        *outSize = inSize;
    }
    // The data as read from its source, before preWrite.
    bool observesData() const override { return true; }
    void dataRead(const void *buffer, uint32_t size) override { seen.update(buffer, size); }
    RVContentDigest seen;
    QByteArray block;
    uint64_t transformed = 0;
    uint64_t lastBytes = 0;
    uint64_t lastTotal = 0;
    int progressCalls = 0;
    int stopAfter = -1;
};

inline QByteArray xored(QByteArray data)
{
    for (char &c : data)
        c = char(c ^ 0x5A);
    return data;
}

class WebDAVFixture : public ::testing::Test {
protected:
    // The server's path comes from m_folder, which must therefore stay declared before m_server.
    explicit WebDAVFixture(WebDAVServer::Kind kind = WebDAVServer::Kind::Lighttpd)
        : m_server(kind, m_folder.filePath(QStringLiteral("server")))
    {
    }

    void SetUp() override
    {
        // quota() is virtual and is read here rather than in the constructor, where a derived
        // class's override would not yet apply.
        ASSERT_EQ(m_server.start(quota()), QString());
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_server.caFile()));
        m_manager = makeManager(m_server.password());
        m_manager->connect();
        ASSERT_TRUE(m_manager->isConnected());
        ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("/")));
    }

    virtual qint64 quota() const { return -1; }

    std::shared_ptr<RViDiskFileManager> makeManager(const QString &password, const QString &address = {}) const
    {
        auto manager = RViDiskFileManager::fileManager();
        manager->setApplicationID(QStringLiteral("Rvlo"));
        manager->setApplicationName(QStringLiteral("Sorvane"));
        manager->setName(m_server.user());
        manager->setPassword(password);
        manager->setServerAddress(address.isEmpty() ? m_server.address() : address);
        manager->setRootPath(QStringLiteral("/Ravlo Backups"));
        // The space, ';', '#' and '%' must all be escaped in a URL, so every request tests the
        // encoding.
        manager->setDeviceRootPath(QStringLiteral("Plan; #1%"));
        manager->setMaxFilePathLength(475);
        return manager;
    }

    // Where a protocol path lies in the served tree.
    QString served(const QString &path) const
    {
        // Plain joining: path has no leading slash, and an empty one gives the plan folder. The
        // names must match those set in makeManager.
        return m_server.rootFolder() + QStringLiteral("/Ravlo Backups/Plan; #1%/") + path;
    }
    QString local(const QString &name) const { return m_folder.filePath(name); }

    // The requests of each method in the server's access log so far (servers that keep one).
    QMap<QString, int> methodsLogged() const
    {
        QMap<QString, int> methods;
        QFile log(m_server.accessLog());
        if (!log.open(QIODevice::ReadOnly))
            return methods;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // The method is the first word after the first quote: "PUT /a HTTP/1.1" counts under
            // PUT. Lines without a quote are skipped.
            const qsizetype quote = line.indexOf('"');
            if (quote >= 0)
                ++methods[QString::fromLatin1(line.mid(quote + 1).split(' ').value(0))];
        }
        return methods;
    }

    TestSupport::TemporaryFolder m_folder;
    WebDAVServer m_server;
    std::shared_ptr<RViDiskFileManager> m_manager;
};

} // namespace WebDAVTest
