#pragma once
// A source folder and a mounted-volume destination, with helpers that upload a file's
// successive contents and read every stored version back the way a restore does.

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/values/PlistValue.h"
#include "tests/support/Decipher.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct UploadFixture {
    explicit UploadFixture(const QString &destinationBase = QString())
        : root((destinationBase.isEmpty() ? folder.path() : destinationBase) + QStringLiteral("/dest"))
    {
        QDir().mkpath(root);
        QDir().mkpath(folder.filePath(QStringLiteral("src")));
        manager = std::make_shared<RVMountableDeviceFileManager>();
        manager->setRootPath(root);
        manager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
        manager->setMountPath(QStringLiteral("/"));
        manager->setMaxFilePathLength(4096);
    }

    QString source() const { return folder.filePath(QStringLiteral("src/report.txt")); }
    QString destPath() const { return source(); } // the destination mirrors the source path
    QString destFolder() const { return root + QStringLiteral("/Ravlo/Plan") + folder.filePath(QStringLiteral("src")); }

    // Writes the source with the given content and a modification time `generation` seconds
    // after a fixed base, so each generation is a new version.
    void writeSource(const QByteArray &content, int generation)
    {
        QFile f(source());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const QDateTime when = baseTime.addSecs(generation);
        struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        utimensat(AT_FDCWD, QFile::encodeName(source()).constData(), times, 0);
    }

    // Gives the source a modification time with a fraction of a second, as real edits have.
    void setSourceTime(qint64 msecsAfterBase)
    {
        const QDateTime when = baseTime.addMSecs(msecsAfterBase);
        struct timespec times[2] = {{when.toSecsSinceEpoch(), (msecsAfterBase % 1000) * 1000000},
                                    {when.toSecsSinceEpoch(), (msecsAfterBase % 1000) * 1000000}};
        utimensat(AT_FDCWD, QFile::encodeName(source()).constData(), times, 0);
    }

    // Runs one upload in a child process that dies at the given step, as a killed daemon does.
    // Answers whether the child reached the step.
    bool uploadKilledAt(int generation, RVUploadStep at)
    {
        auto op = makeUpload(generation);
        op->setFileMonitor(nullptr); // no other thread's lock in the child
        op->setStepHook([at](RVUploadStep step) {
            if (step == at)
                _exit(0);
        });
        const pid_t child = fork();
        if (child == 0) {
            op->execute();
            _exit(3);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::shared_ptr<RVUploadOperation> makeUpload(int generation, uint32_t maxVersions = 10)
    {
        auto item = RVFileItem::fileItem();
        QFileInfo info(source());
        item->setSize(uint64_t(info.size()));
        auto version = RVVersionInfo::versionInfo();
        version->generateId();
        version->setEncrypted(PlistValue::fromBool(false));
        version->setActualSize(PlistValue::fromUInt64(uint64_t(info.size())));
        version->setOriginalSize(PlistValue::fromUInt64(uint64_t(info.size())));
        version->setLastModifiedDate(baseTime.addSecs(generation));
        // Every upload of a run is made within the same second, as a fast batch would.
        version->setVersionCreationDate(creationTime);
        version->setOriginalPath(source());
        version->setVersionType(PlistValue::fromInt32(generation == 0 ? 0 : 1));
        version->setMetadata(RVFileMetadataList{});
        auto op = RVUploadOperation::operation();
        op->setFileItem(item);
        op->setPath(source());
        op->setDestPath(destPath());
        op->setDeviceFileManager(manager);
        op->setFileMonitor(monitor);
        op->setVersionInfo(version);
        op->setMaxVersions(maxVersions);
        if (!password.isEmpty()) {
            op->setIsSecure(true);
            op->setKeys(RVPlanKeys::olderFormat(password));
        }
        return op;
    }

    // Uploads one generation of the source and answers the operation's final state.
    int32_t upload(const QByteArray &content, int generation, uint32_t maxVersions = 10,
                   std::function<void(RVUploadStep)> hook = {})
    {
        writeSource(content, generation);
        auto op = makeUpload(generation, maxVersions);
        op->setStepHook(std::move(hook));
        op->execute();
        last = op;
        return op->state();
    }

    std::unique_ptr<RVFileMetaContent> readList()
    {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(manager);
        list->setPath(destPath());
        list->read();
        return list;
    }

    // A plan's password bytes: the digest of what the user typed.
    static QByteArray planPassword(const char *typed)
    {
        QByteArray bytes(typed);
        RVPasswordUtils::hashPassword(&bytes);
        return bytes;
    }

    static QByteArray decipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
    {
        return TestSupport::decipher(data, key, iv);
    }

    // Every stored version, oldest first, as a restore would give it back.
    QList<QByteArray> restoreAll(const QByteArray &key = QByteArray())
    {
        QList<QByteArray> out;
        auto list = readList();
        for (const auto &version : list->versions()) {
            QFile f(destFolder() + QLatin1Char('/') + list->fileNameForVersionId(version->id()));
            if (!f.open(QIODevice::ReadOnly)) {
                out << QByteArray("<missing>");
                continue;
            }
            QByteArray data = f.readAll();
            if (version->encrypted().isValid() && PlistValue::toBool(version->encrypted()))
                data = decipher(data, key.isEmpty() ? password : key, list->ivForVersionId(version->id()));
            out << data;
        }
        return out;
    }

    // The names in the destination folder that are neither a recorded copy nor the list.
    QStringList strayFiles()
    {
        auto list = readList();
        QSet<QString> known{QFileInfo(list->metaContentFilePath()).fileName()};
        for (const auto &version : list->versions())
            known.insert(list->fileNameForVersionId(version->id()));
        QStringList stray;
        for (const QString &name : QDir(destFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (!known.contains(name))
                stray << name;
        return stray;
    }

    TestSupport::TemporaryFolder folder;
    QString root;
    std::shared_ptr<RVMountableDeviceFileManager> manager;
    std::shared_ptr<RVFileMonitor> monitor = std::make_shared<RVFileMonitor>();
    QDateTime baseTime = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    QDateTime creationTime = QDateTime::fromSecsSinceEpoch(1710000000, QTimeZone::utc());
    QByteArray password;
    std::shared_ptr<RVUploadOperation> last;
};
