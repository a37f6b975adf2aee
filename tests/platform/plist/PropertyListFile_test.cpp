/*
 * Exercises PropertyList on a real file system: writeFileAtomically must replace the target in one
 * step or leave it as it was, and readFile must turn down anything but a regular file within its
 * limits. Each test works in its own temporary folder and inspects the outcome from outside,
 * through the mode, the folder listing and the content read back. The set-up relies on POSIX calls
 * such as umask, symlink and mkfifo.
 */
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/StrictCompare.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace PlistValue;

namespace {

// lstat looks at the path itself and does not follow a symlink. The mask 07777 strips the
// file-type bits and keeps the permission, set-id and sticky bits. The zeroed struct makes a
// failed call return mode 0 instead of stray memory.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

// Hidden and system entries are included so that a leftover temporary shows up even if its name
// begins with a dot. Sorting by name makes the list comparable with a fixed one.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(PropertyListFile, WritesReplaceAtomicallyWithTheAskedMode)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("Settings.plist"));
    const RVDictionary first{{QStringLiteral("Version"), fromInt64(1)}};
    const RVDictionary second{{QStringLiteral("Version"), fromInt64(2)}, {QStringLiteral("Name"), QStringLiteral("x")}};

    const mode_t oldMask = ::umask(0077); // the default mode must not depend on the umask
    QString error;
    // The result is kept and checked only after the umask is restored, because a failing ASSERT
    // leaves the function at once and the umask belongs to the whole process. Under 0077 a mode of
    // 0644 would shrink to 0600, so the check for 0644 shows that the umask had no say.
    const bool wrote = PropertyList::writeFileAtomically(path, first, &error);
    ::umask(oldMask);
    ASSERT_TRUE(wrote) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0644));
    EXPECT_EQ(StrictCompare::difference(first, PropertyList::readFile(path)), "");

    // The explicit mode must win over the 0644 of the file being replaced.
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, second, 0600, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(StrictCompare::difference(second, PropertyList::readFile(path)), "");
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("Settings.plist")}); // no temporary left behind

    // A name at the file-name limit still leaves room for the temporary name.
    const QString longName = QString(249, u'n') + QStringLiteral(".plist");
    // 249 letters plus the 6 characters of the suffix make 255, the usual maximum for one file
    // name. A temporary name formed by adding to the full target name would be too long.
    EXPECT_TRUE(PropertyList::writeFileAtomically(folder.filePath(longName), first, &error)) << error.toStdString();
}

TEST(PropertyListFile, FailedWritesLeaveTheOldFileAndNoLitter)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("Keep.plist"));
    const RVArray original{QStringLiteral("original")};
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, original));

    QString error;
    // The value is refused by the writer, and the existing file at path must not suffer for it.
    EXPECT_FALSE(PropertyList::writeFileAtomically(path, RVArray{QVariant()}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("absent"))) << error.toStdString();
    // The parent folder does not exist, and writing does not create it.
    EXPECT_FALSE(PropertyList::writeFileAtomically(folder.filePath(QStringLiteral("missing/x.plist")), original, &error));
    EXPECT_TRUE(error.contains(QLatin1String("missing"))) << error.toStdString();
    // The target is a folder: the rename fails, the temporary goes away.
    const QString folderTarget = folder.filePath(QStringLiteral("AFolder"));
    ASSERT_TRUE(QDir().mkdir(folderTarget));
    EXPECT_FALSE(PropertyList::writeFileAtomically(folderTarget, original, &error));
    EXPECT_TRUE(error.contains(QLatin1String("rename"))) << error.toStdString();

    // Checked after all three failures: the first file still has its content, and the listing
    // holds nothing beyond the file and the folder made above.
    EXPECT_EQ(StrictCompare::difference(original, PropertyList::readFile(path)), "");
    EXPECT_EQ(entries(folder.path()), (QStringList{QStringLiteral("AFolder"), QStringLiteral("Keep.plist")}));
}

TEST(PropertyListFile, SymlinkAtTheTargetIsReplacedNotFollowed)
{
    TestSupport::TemporaryFolder folder;
    const QString victim = folder.filePath(QStringLiteral("victim"));
    const QString link = folder.filePath(QStringLiteral("link.plist"));
    {
        // The inner scope closes the file, which flushes the text to disk before the link is used.
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(PropertyList::writeFileAtomically(link, RVArray{fromBool(true)}));
    // Replacing by rename acts on the link's own directory entry, so the link turns into a regular
    // file and the file it pointed to keeps its content.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched"));
}

TEST(PropertyListFile, ReadingRefusesWhatIsNotAFittingRegularFile)
{
    TestSupport::TemporaryFolder folder;
    // Opening a FIFO for reading normally blocks until a writer appears. No writer exists here, so
    // a reader that opened it that way would hang the test.
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = folder.filePath(QStringLiteral("big.plist"));
    // 4096 bytes of payload exceed the 1024-byte limit set below in any encoding the writer might
    // use for them.
    ASSERT_TRUE(PropertyList::writeFileAtomically(big, QByteArray(4096, 'x')));
    const QString text = folder.filePath(QStringLiteral("text.plist"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ a = b; }");
    }

    PropertyList::ReadLimits small;
    small.maxBytes = 1024;
    struct Case {
        const char *name;
        QString path;
        PropertyList::ReadLimits limits;
        const char *errorPart;
    };
    const Case cases[] = {
        {"missing file", folder.filePath(QStringLiteral("none.plist")), {}, "cannot open"},
        {"folder", folder.path(), {}, "not a regular file"},
        {"fifo (must not block)", fifo, {}, "not a regular file"},
        {"over the size limit", big, small, "more than the limit of 1024 bytes"},
        {"text form is not read as XML", text, {}, "text.plist\": XML property list, line 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PropertyList::readFile(c.path, c.limits, &error).isValid());
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
}
