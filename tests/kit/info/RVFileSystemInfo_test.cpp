/*
 * Checks file system records from two sides: records built from a kind number, whose limits are
 * compared with a fixed table, and records built from a path, whose kind must agree with the
 * mapping from type names to kinds. That mapping has a table test of its own, so the path tests
 * can use it as their reference. What a path gives depends on the machine, so those tests mostly
 * compare results with one another and name a type only where a tmpfs is found.
 */
#include "kit/info/RVFileSystemInfo.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

TEST(RVFileSystemInfo, LimitsPerKind)
{
    struct Row {
        qint32 kind;
        const char *shortName;
        const char *fsType;
        qint64 maxFile;
        qint64 maxVolume;
        qint32 maxName;
        qint32 maxPath;
    };
    // A limit of -1 means that there is no figure, so it must not be compared as a size: every
    // real size is greater than -1.
    const Row rows[] = {
        {0, "HFS+", "FS_HFS_PLUS", 8796093022208, 8796093022208, 510, -1},
        {1, "HFS", "FS_HFS", 2048, 2097152, 31, -1},
        {2, "HFSX", "FS_HFSX", 8796093022208, 8796093022208, 510, -1},
        {3, "UFS", "FS_UFS", 4096, 268435456, 255, -1},
        {4, "FAT32", "FS_FAT32", 4096, 2097152, 255, -1},
        {5, "ISO9660", "FS_ISO9660", -1, -1, -1, -1},
        {6, "SMBFS", "FS_SMBFS", -1, -1, -1, -1},
        {7, "WEBDAVFS", "FS_WEBDAVFS", -1, -1, -1, -1},
        {8, "NFS", "FS_NFS", -1, -1, -1, -1},
        {9, "MFS", "MFS", 256, 256, 255, -1},
        {10, "UDF", "UDF", 17592186044416, -1, 255, 1023},
        {11, "LINUX", "FS_LINUX", -1, -1, -1, -1},
        {-1, "FS_UNKNOWN", "FS_UNKNOWN", -1, -1, -1, -1},
        {42, "Unknown", "FS_UNKNOWN", -1, -1, -1, -1},
        {-7, "Unknown", "FS_UNKNOWN", -1, -1, -1, -1},
    };
    for (const Row &row : rows) {
        // The number passed in must come back from type() even when no kind has it: 42 and -7 keep
        // their value while their texts fall back to "Unknown" and "FS_UNKNOWN". Of the rows here,
        // only -1 has "FS_UNKNOWN" as its short name too.
        auto info = RVFileSystemInfo::fileSystemInfoWithFSType(row.kind);
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(info->type(), row.kind);
        EXPECT_EQ(info->shortName(), QLatin1String(row.shortName));
        EXPECT_EQ(info->fsTypeText(), QLatin1String(row.fsType));
        EXPECT_EQ(info->maxFileSize(), row.maxFile);
        EXPECT_EQ(info->maxVolumeSize(), row.maxVolume);
        EXPECT_EQ(info->maxFileNameLength(), row.maxName);
        EXPECT_EQ(info->maxPathLength(), row.maxPath);
        // A record built from a number alone is not marked as network, even for SMBFS (6),
        // WEBDAVFS (7) and NFS (8). The network property is asked of type names in the next test.
        EXPECT_FALSE(info->isNetwork());
        EXPECT_TRUE(info->illegalChars().isEmpty());
    }
}

TEST(RVFileSystemInfo, KindsOfTypeNames)
{
    struct Row {
        const char *name;
        qint32 kind;
        bool network;
    };
    // Kind and network flag are separate answers: fuse.sshfs has no kind of its own (-1) yet
    // counts as network, while proc is -1 and not network. Several names can share a kind, as
    // cifs, smb3 and smbfs share 6, and EXT4 in capitals gives 11 just as ext4 does.
    const Row rows[] = {
        {"vfat", 4, false},       {"iso9660", 5, false},     {"cifs", 6, true},      {"smb3", 6, true},
        {"smbfs", 6, true},       {"fuse.davfs", 7, true},   {"davfs", 7, true},     {"nfs", 8, true},
        {"nfs4", 8, true},        {"udf", 10, false},        {"hfsplus", 0, false},  {"hfs", 1, false},
        {"ext4", 11, false},      {"xfs", 11, false},        {"btrfs", 11, false},   {"tmpfs", 11, false},
        {"zfs", 11, false},       {"f2fs", 11, false},       {"proc", -1, false},    {"fuse.sshfs", -1, true},
        {"", -1, false},          {"EXT4", 11, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RVFileSystemInfo::kindForFileSystemTypeName(QString::fromLatin1(row.name)), row.kind);
        EXPECT_EQ(RVFileSystemInfo::isNetworkFileSystemTypeName(QString::fromLatin1(row.name)), row.network);
    }
}

TEST(RVFileSystemInfo, DictionaryIsAllText)
{
    auto smb = RVFileSystemInfo::fileSystemInfoWithFSType(RVFileSystemInfo::FS_SMBFS);
    const RVDictionary local = smb->toDictionary(false);
    EXPECT_EQ(local.value(FILESYSTEMINFO_FSTYPE).toString(), QStringLiteral("FS_SMBFS"));
    // Numbers are stored as decimal text and flags as YES or NO, so readers of this dictionary
    // compare strings.
    EXPECT_EQ(local.value(FILESYSTEMINFO_MAXFILESIZE).toString(), QStringLiteral("-1"));
    EXPECT_EQ(local.value(FILESYSTEMINFO_ISNETWORK).toString(), QStringLiteral("NO"));
    // The record came from a kind number and so is not network, which makes it a local partition
    // although the kind is SMBFS.
    EXPECT_EQ(local.value(FILESYSTEMINFO_ISLOCALPARTITION).toString(), QStringLiteral("YES"));
    auto hfs = RVFileSystemInfo::fileSystemInfoWithFSType(RVFileSystemInfo::FS_HFS_PLUS)->toDictionary(false);
    EXPECT_EQ(hfs.value(FILESYSTEMINFO_MAXFILESIZE).toString(), QStringLiteral("8796093022208"));
    EXPECT_EQ(hfs.value(FILESYSTEMINFO_INTRODUCED_YEAR).toString(), QStringLiteral("1998"));
    EXPECT_EQ(hfs.value(FILESYSTEMINFO_CREATOR).toString(), QStringLiteral("Apple"));
    // The total catches a key that is added or dropped without this test being changed.
    EXPECT_EQ(hfs.size(), 10);
}

TEST(RVFileSystemInfo, RealVolumes)
{
    // The root folder sits on some file system that mountinfo names.
    auto root = RVFileSystemInfo::fileSystemInfoWithPath(QStringLiteral("/"));
    EXPECT_FALSE(root->typeName().isEmpty());
    EXPECT_EQ(root->type(), RVFileSystemInfo::kindForFileSystemTypeName(root->typeName()));

    // The test's own folder, and a path below it that does not exist yet, classify alike.
    TestSupport::TemporaryFolder folder;
    auto here = RVFileSystemInfo::fileSystemInfoWithPath(folder.path());
    // None of the three parts exists in the fresh folder, so the answer has to come from the part
    // of the path that does exist.
    auto missing = RVFileSystemInfo::fileSystemInfoWithPath(folder.filePath(QStringLiteral("not/yet/there.txt")));
    EXPECT_FALSE(here->typeName().isEmpty());
    EXPECT_EQ(missing->typeName(), here->typeName());
    EXPECT_EQ(missing->type(), here->type());

    // A tmpfs volume is native, local and unlimited.
    for (const char *candidate : {"/dev/shm", "/run"}) {
        // These are only likely places for a tmpfs; one that holds something else is passed over
        // and does not fail the test.
        if (RVFileSystemInfo::fileSystemTypeNameOfPath(QString::fromLatin1(candidate)) != QLatin1String("tmpfs"))
            continue;
        auto tmp = RVFileSystemInfo::fileSystemInfoWithPath(QString::fromLatin1(candidate));
        EXPECT_EQ(tmp->type(), RVFileSystemInfo::FS_LINUX_NATIVE);
        EXPECT_TRUE(tmp->isLocal());
        EXPECT_EQ(tmp->maxFileSize(), -1);
        EXPECT_EQ(tmp->maxFileNameLength(), -1);
        // One tmpfs volume is enough, and returning here keeps the test from being marked as
        // skipped below.
        return;
    }
    GTEST_SKIP() << "no tmpfs mounted at /dev/shm or /run";
}

TEST(RVFileSystemInfo, EmptyPathsAndPseudoFileSystemsAreUnknown)
{
    // The null path gives nothing to look up. The other lies under /proc, whose type name proc
    // maps to -1 in the table above.
    for (const QString &path : {QString(), QStringLiteral("/proc/self/fd/999999/x")}) {
        auto info = RVFileSystemInfo::fileSystemInfoWithPath(path);
        EXPECT_EQ(info->type(), -1) << path.toStdString();
        EXPECT_FALSE(info->isNetwork());
    }
}
