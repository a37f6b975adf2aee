#pragma once
// The kind of file system that holds a path, with fixed limits per kind (largest file and
// volume in mebibytes, longest name and path; -1 sets no bound).

#include "kit/info/RVInfoObject.h"

#include <QStringList>

inline constexpr char FILESYSTEMINFO_FSTYPE[] = "fsType";
inline constexpr char FILESYSTEMINFO_MAXFILESIZE[] = "maxFileSize";
inline constexpr char FILESYSTEMINFO_MAXPATHLENGHT[] = "maxPathLength";
inline constexpr char FILESYSTEMINFO_MAXFILENAMELENGHT[] = "maxFileNameLength";
inline constexpr char FILESYSTEMINFO_MAXVOLUMESIZE[] = "maxVolumeSize";
inline constexpr char FILESYSTEMINFO_ISNETWORK[] = "isNetwork";
inline constexpr char FILESYSTEMINFO_ISLOCALPARTITION[] = "isLocalPartition";
inline constexpr char FILESYSTEMINFO_ORIGINAL_OS[] = "originalOS";
inline constexpr char FILESYSTEMINFO_CREATOR[] = "creator";
inline constexpr char FILESYSTEMINFO_INTRODUCED_YEAR[] = "introducedYear";

inline constexpr char kOriginalOsMacOS81[] = "Mac OS 8.1";
inline constexpr char kOriginalOsMacOS[] = "Mac OS";
inline constexpr char kOriginalOsMacOS103[] = "Mac OS X 10.3";
inline constexpr char kOriginalOs42BSD[] = "4.2BSD";
inline constexpr char kOriginalOsWindows95b[] = "Windows 95b";
inline constexpr char kOriginalOsLinux[] = "Linux";
inline constexpr char kCreatorApple[] = "Apple";
inline constexpr char kCreatorAppleComputer[] = "Apple Computer";
inline constexpr char kCreatorMicrosoft[] = "Microsoft";
inline constexpr char kCreatorIsoEcmaOsta[] = "ISO/ECMA/OSTA";
inline constexpr char kCreatorMcKusick[] = "Marshall Kirk McKusick";
inline constexpr char kUnknown[] = "Unknown";

class RVFileSystemInfo : public RVInfoObject {
public:
    enum Kind : qint32 {
        FS_UNKNOWN = -1,
        FS_HFS_PLUS = 0,
        FS_HFS = 1,
        FS_HFSX = 2,
        FS_UFS = 3,
        FS_FAT32 = 4,
        FS_ISO9660 = 5,
        FS_SMBFS = 6,
        FS_WEBDAVFS = 7,
        FS_NFS = 8,
        FS_MFS = 9,
        FS_UDF = 10,
        // A native Linux file system (ext2/3/4, xfs, btrfs, tmpfs, zfs, f2fs, ...): no limits.
        FS_LINUX_NATIVE = 11,
    };

    // Kind unknown, not network.
    RVFileSystemInfo() = default;

    QString className() const override { return QStringLiteral("RVFileSystemInfo"); }

    // A record of that kind, not network.
    void initWithFSType(qint32 fsType);
    // Classifies the volume that holds the path (the nearest existing folder above it when
    // the path does not exist yet). A path that cannot be resolved gives an unknown kind.
    void initWithPath(const QString &path);

    static std::shared_ptr<RVFileSystemInfo> fileSystemInfoWithFSType(qint32 fsType);
    static std::shared_ptr<RVFileSystemInfo> fileSystemInfoWithPath(const QString &path);

    // The kind of a file-system type name as /proc/self/mountinfo spells it ("ext4", "vfat",
    // "fuse.davfs"); -1 when the name is not known.
    static qint32 kindForFileSystemTypeName(const QString &typeName);
    // True for the type names of file systems served over the network.
    static bool isNetworkFileSystemTypeName(const QString &typeName);
    // The type name of the file system that holds an existing path; empty when none is found.
    static QString fileSystemTypeNameOfPath(const QString &path);

    qint32 type() const { return m_fsType; }
    bool isNetwork() const { return m_isNetwork; }
    bool isLocal() const { return !m_isNetwork; }
    // The type name found by initWithPath (empty for records made from a kind).
    const QString &typeName() const { return m_typeName; }

    qint64 maxFileSize() const;
    qint64 maxVolumeSize() const;
    qint32 maxFileNameLength() const;
    qint32 maxPathLength() const;
    qint32 introducedYear() const;
    QString shortName() const;
    QString fsTypeText() const;
    QString originalOS() const;
    QString creator() const;
    // No character is refused on any kind.
    QStringList illegalChars() const { return {}; }

    // All values as text: "fsType", the limits in decimal, "isNetwork" and
    // "isLocalPartition" as "YES"/"NO", "originalOS", "creator", "introducedYear".
    RVDictionary toDictionary(bool masked) const override;
    std::shared_ptr<RVInfoObject> copy() const override;

private:
    qint32 m_fsType = FS_UNKNOWN;
    bool m_isNetwork = false;
    QString m_typeName;
};
