#pragma once
// A destination in a private temporary folder: a mounted-volume file manager whose plan folder
// is "<temp>/Plan", and a variant that refuses names the way a FAT volume does.

#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/files/RVFileName.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>

namespace DestinationTest {

class PlanFolderManager : public RVMountableDeviceFileManager {
public:
    explicit PlanFolderManager(const QString &root)
    {
        QDir().mkpath(root + QStringLiteral("/Plan"));
        setRootPath(root);
        setMountPath(QStringLiteral("/"));
        setDeviceRootPath(QStringLiteral("Plan"));
    }

    bool existsFile(const QString &path) override
    {
        ++existsQueries;
        return RVMountableDeviceFileManager::existsFile(path);
    }
    bool removeFile(const QString &path) override
    {
        removed.append(path);
        return RVMountableDeviceFileManager::removeFile(path);
    }

    std::atomic<int> existsQueries{0};
    QStringList removed;
};

// Refuses, as FAT does, names longer than 255 characters and the characters "*/:<>?\|.
class FatLikeManager : public PlanFolderManager {
public:
    using PlanFolderManager::PlanFolderManager;
    bool createFile(const QString &path, const QByteArray &content) override
    {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (name.size() > 255)
            return false;
        for (QChar c : QStringLiteral("\"*:<>?\\|"))
            if (name.contains(c))
                return false;
        if (RVFileName::hasEscapes(name)) // names are UTF-8 there
            return false;
        return PlanFolderManager::createFile(path, content);
    }
};

struct Destination {
    Destination() : manager(std::make_shared<PlanFolderManager>(folder.path())) {}
    QString planPath(const QString &relative) const { return folder.filePath(QStringLiteral("Plan/") + relative); }
    void put(const QString &relative, const QByteArray &content = QByteArray("x"))
    {
        const QString path = planPath(relative);
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    bool has(const QString &relative) const { return QFile::exists(planPath(relative)); }

    TestSupport::TemporaryFolder folder;
    std::shared_ptr<PlanFolderManager> manager;
};

} // namespace DestinationTest
