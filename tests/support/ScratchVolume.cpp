/*
 * Makes real file systems by running mkfs and mount, each below a temporary folder that the object
 * owns. A failed step leaves mounted() false and its cause in reason(), so callers check before
 * they use path(). Image volumes pass through mountImage, which remembers the image file;
 * powerCutCopy copies that file and mounts the copy as a second, independent volume.
 */
#include "tests/support/ScratchVolume.h"

#include "kit/filemanagers/FSCopyFileObject.h"

#include <QDir>
#include <QProcess>

ScratchVolume::ScratchVolume(Kind kind, int sizeKiB, const QString &options)
{
    if (!TestSupport::runningAsRoot()) {
        m_reason = QStringLiteral("mounting needs root");
        return;
    }
    m_mountPoint = m_folder.filePath(QStringLiteral("mnt"));
    QDir().mkpath(m_mountPoint);
    QString output;
    if (kind == Kind::Tmpfs) {
        // For 1024 KiB and the option noexec this gives "size=1024k,noexec".
        QString opts = QStringLiteral("size=%1k").arg(sizeKiB);
        if (!options.isEmpty())
            opts += QLatin1Char(',') + options;
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), opts,
                                                  QStringLiteral("tmpfs"), m_mountPoint}, &output);
    } else {
        const QString image = m_folder.filePath(QStringLiteral("volume.img"));
        QFile file(image);
        // The size is widened before multiplying: 4194304 KiB is 4 GiB, which does not fit an int.
        // Resizing an empty file leaves it sparse, so disk space is taken only as blocks are
        // written.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeKiB) * 1024)) {
            m_reason = QStringLiteral("cannot make the image file");
            return;
        }
        file.close();
        // With -F mkfs.ext4 accepts a plain file in place of a block device.
        const bool made = kind == Kind::Ext4
            ? run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, &output)
            : run(QStringLiteral("mkfs.vfat"), {image}, &output);
        if (!made) {
            m_reason = QStringLiteral("mkfs failed: ") + output;
            return;
        }
        // mountImage sets the reason itself, so this path returns before the tmpfs message below.
        m_mounted = mountImage(image, options);
        return;
    }
    if (!m_mounted)
        m_reason = QStringLiteral("mount not permitted here: ") + output.trimmed();
}

ScratchVolume::ScratchVolume(FromImage, const QString &sourceImage)
{
    m_mountPoint = m_folder.filePath(QStringLiteral("mnt"));
    QDir().mkpath(m_mountPoint);
    const QString image = m_folder.filePath(QStringLiteral("volume.img"));
    QString output;
    // The image file holds what the loop device wrote of the volume, read here through the same
    // page cache: a copy of it now is the disk as a power cut would leave it.
    if (!run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), sourceImage, image}, &output)) {
        m_reason = QStringLiteral("cannot copy the image: ") + output;
        return;
    }
    // The extra mount options of the source volume are not carried over to the copy.
    m_mounted = mountImage(image, QString());
}

bool ScratchVolume::mountImage(const QString &image, const QString &options)
{
    // Only image volumes set this; it stays empty for tmpfs, which is how powerCutCopy tells them
    // apart.
    m_image = image;
    QString opts = QStringLiteral("loop");
    if (!options.isEmpty())
        opts += QLatin1Char(',') + options;
    QString output;
    const bool mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), opts, image, m_mountPoint}, &output);
    if (!mounted)
        m_reason = QStringLiteral("mount not permitted here: ") + output.trimmed();
    return mounted;
}

std::unique_ptr<ScratchVolume> ScratchVolume::powerCutCopy() const
{
    if (m_image.isEmpty() || !m_mounted) {
        // This object only carries the reason, which replaces the one from its failed copy, so
        // callers get an object and never null. Plain new is used because std::make_unique cannot
        // reach the private constructor.
        auto none = std::unique_ptr<ScratchVolume>(new ScratchVolume(FromImage{}, QString()));
        none->m_reason = QStringLiteral("no image volume to copy");
        return none;
    }
    return std::unique_ptr<ScratchVolume>(new ScratchVolume(FromImage{}, m_image));
}

// The body runs before the members are destroyed, so the volume is detached before m_folder
// deletes its tree; otherwise the deletion would reach into the mounted volume. The -l option
// detaches it even while files on it are open.
ScratchVolume::~ScratchVolume()
{
    if (m_mounted)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
}

bool ScratchVolume::remount(bool readOnly)
{
    return run(QStringLiteral("mount"), {QStringLiteral("-o"), readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"),
                                         m_mountPoint});
}

bool ScratchVolume::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started or runs longer than a minute gives false and leaves output
    // untouched.
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList temporaryLeftovers(const QString &folder)
{
    // Hidden brings in names that start with a dot, and System brings in broken links and special
    // files.
    return QDir(folder).entryList({QLatin1String(kFSCopyTemporaryPrefix) + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}
