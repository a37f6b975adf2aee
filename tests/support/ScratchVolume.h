#pragma once
// Real volumes for the destination tests: a tmpfs of a given size, or an ext4 or FAT image
// made with mkfs and mounted through a loop device. Needs root; `reason()` says why a
// volume could not be made so that the test can skip.

#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>

#include <memory>

class ScratchVolume {
public:
    enum class Kind { Tmpfs, Ext4, Vfat };

    // `sizeKiB` is the volume size; `options` extra mount options.
    ScratchVolume(Kind kind, int sizeKiB, const QString &options = QString());
    ~ScratchVolume();
    ScratchVolume(const ScratchVolume &) = delete;
    ScratchVolume &operator=(const ScratchVolume &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &reason() const { return m_reason; }
    const QString &path() const { return m_mountPoint; }

    // Remounts read-only (or back read-write).
    bool remount(bool readOnly);

    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);

private:
    TestSupport::TemporaryFolder m_folder;
    QString m_mountPoint;
    QString m_reason;
    bool m_mounted = false;
};

// Names in `folder` left behind by the copy engine.
QStringList temporaryLeftovers(const QString &folder);
