/*
 * Starts a server for each test and reaches the served files directly on disk, so that what a
 * client did over FTP can be checked without using that client.
 */
#pragma once
// A real FTP server for each test, and helpers to look at what it serves.

#include "tests/support/FTPTestServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>

class FTPServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A derived fixture calls this first; host and root are used only after the start.
        ASSERT_TRUE(server.start()) << "the FTP test server did not start";
        QDir().mkpath(server.root());
    }

    QString served(const QString &relative) const { return server.root() + QLatin1Char('/') + relative; }

    QByteArray servedContent(const QString &relative) const
    {
        QFile file(served(relative));
        // A file that cannot be opened reads as empty, so absence needs a separate check.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void putServed(const QString &relative, const QByteArray &content) const
    {
        const QString path = served(relative);
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    TestSupport::FTPTestServer server;
};
