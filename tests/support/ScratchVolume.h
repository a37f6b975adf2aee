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

    // An image volume mounted again as a power cut would leave it: a copy of the image file as
    // the loop device has written it so far (what the file system flushed, and its journal
    // committed; nothing of what it keeps in memory), mounted on a folder of its own (the
    // journal replayed). Not mounted, with the reason, when the volume is no image or the copy
    // cannot be mounted.
    std::unique_ptr<ScratchVolume> powerCutCopy() const;

    // Remounts read-only (or back read-write).
    bool remount(bool readOnly);

    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);

private:
    struct FromImage {};
    ScratchVolume(FromImage, const QString &sourceImage);
    bool mountImage(const QString &image, const QString &options);

    TestSupport::TemporaryFolder m_folder;
    QString m_image;
    QString m_mountPoint;
    QString m_reason;
    bool m_mounted = false;
};

// Names in `folder` left behind by the copy engine.
QStringList temporaryLeftovers(const QString &folder);
