/*
 * Checks the small query language that qualifier filters use to judge items by name, path, size
 * and other attributes. A text is first parsed into an RVQualifier, which can fail with a null
 * result and an error message, and is then evaluated against an RVBackupFilterItem. Separate tests
 * cover the accepted grammar, the messages and limits for refused texts, and the use of one parsed
 * qualifier from several threads. The last test goes through RVQualifierFilter, where a match
 * becomes a verdict and a refused text becomes an RVException.
 */
#include "kit/Filters/RVQualifier.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/info/RVException.h"
#include "tests/kit/Filters/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using FilterTest::file;
using FilterTest::folder;

namespace {

// The item that the grammar table is written against, so changing a value here changes the
// expected answers there. For example, size 2048 equals 0x800, and the octal permissions 0644 are
// 6*64 + 4*8 + 4 = 420, the number one row compares with.
RVBackupFilterItem sample()
{
    RVBackupFilterItem item = file("/home/ann/Trips/IMG_01.JPG", 2048);
    item.setUid(1000);
    item.setGid(100);
    item.setPOSIXPermissions(0644);
    item.setFileType(0x4A504547);
    item.setMacAttributes(0x2);
    return item;
}

// Parses and evaluates in one go. A text that does not parse is recorded as a failure, so a row
// that expects false cannot pass by being unparsable, and the null qualifier is not dereferenced.
bool holds(const char *format, const RVBackupFilterItem &item = sample())
{
    QString error;
    auto qualifier = RVQualifier::qualifierWithFormat(QString::fromUtf8(format), &error);
    EXPECT_TRUE(qualifier) << format << ": " << error.toStdString();
    return qualifier && qualifier->evaluateWithObject(item);
}

} // namespace

TEST(RVQualifier, EvaluatesTheGrammar)
{
    // Texts compare by letter case unless the operator is marked [c] or is caseInsensitiveLike. In
    // like, ? stands for one character and * for any run. A plain parent is the folder's path as
    // text, while node.parent is a node with attributes of its own. 1.5e3 is 1500, so 2048 is not
    // below it. IMG_01.JPG has 10 characters, and it sorts between 'A' and 'J' because it starts
    // with I.
    const struct {
        const char *format;
        bool expected;
    } cases[] = {
        {"(node.name.pathExtension.lowercaseString = 'jpg') or (node.name.pathExtension.lowercaseString = 'jpeg')", true},
        {"name = 'IMG_01.JPG'", true},
        {"name == \"img_01.jpg\"", false},
        {"name.lowercaseString = \"img_01.jpg\"", true},
        {"parent = '/home/ann/Trips' AND isFile", true},
        {"node.parent.name = 'Trips' && node.parent.parent.path = '/home/ann'", true},
        {"fullPath beginsWith '/home/ann/'", true},
        {"fullPath endsWith[c] '.jpg'", true},
        {"fullPath endsWith '.jpg'", false},
        {"name contains 'G_0'", true},
        {"name like 'IMG_??.*'", true},
        {"name like 'img*'", false},
        {"name caseInsensitiveLike 'img*'", true},
        {"name like[c] '*.JPG'", true},
        {"fileSize > 2047 and fileSize <= 2048", true},
        {"fileSize < 1.5e3", false},
        {"fileSize >= 0x800", true},
        {"typeCode = 0x4A504547 and fileType = typeCode", true},
        {"uid != 0 and gid <> 0 and POSIXpermissions = 420", true},
        {"macAttributes = 2", true},
        {"not isFile", false},
        {"!(name = 'x') and NOT (uid = -1)", true},
        {"isFile = false", false},
        {"isFile == YES", true},
        {"parent = nil", false},
        {"name != nil", true},
        {"TRUEPREDICATE", true},
        {"false or (true and (name.length = 10))", true},
        {"name.stringByDeletingPathExtension = 'IMG_01' and fullPath.stringByDeletingLastPathComponent.lastPathComponent = 'Trips'", true},
        {"name.uppercaseString = 'IMG_01.JPG'", true},
        {"'IMG_01.JPG' = name", true},
        {"name < 'J' and name > 'A'", true},
        {"name = 'it\\'s'", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(holds(c.format), c.expected) << c.format;

    // An item with only a name has no parent. Taking an attribute of that nil makes the comparison
    // false and raises no error, so a qualifier can run over incomplete items.
    RVBackupFilterItem orphan;
    orphan.setName("x");
    EXPECT_TRUE(holds("parent = nil", orphan));
    EXPECT_FALSE(holds("parent.lowercaseString = 'a'", orphan));
}

TEST(RVQualifier, RefusesMalformedTextsWithAClearError)
{
    // Each row needs both a null qualifier and a message that contains the given fragment, so the
    // wording can grow around it. Besides broken syntax, the rows cover type checks made while
    // parsing: a text does not compare with a number, nor a node with a text.
    const struct {
        const char *format;
        const char *mentions;
    } cases[] = {
        {"", "expected an attribute"},
        {"name =", "expected an attribute"},
        {"name = 'jpg", "unterminated"},
        {"(name = 'a'", "expected \")\""},
        {"name = 'a')", "unexpected \")\""},
        {"name.foo = 'a'", "unknown attribute \"foo\" of a text"},
        {"node = 'a'", "cannot compare a node"},
        {"node.name.delete = 1", "unknown attribute \"delete\""},
        {"self.name = 'a'", "unknown attribute \"self\""},
        {"name = 5", "cannot compare a text with a number"},
        {"fileSize contains 'a'", "cannot compare"},
        {"isFile > true", "cannot compare"},
        {"name", "expected a comparison operator"},
        {"name ~ 'a'", "unexpected character"},
        {"name like[d] 'a'", "unsupported modifier"},
        {"name = 'a' and", "expected an attribute"},
        {"fileSize > 12abc", "malformed number"},
        {"FUNCTION(name, 'system:', 'x') = 1", "unexpected character"},
        {"name = $VAR", "unknown attribute \"$VAR\""},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(RVQualifier::qualifierWithFormat(QString::fromUtf8(c.format), &error)) << c.format;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << c.format << " -> " << error.toStdString();
    }

    // Hostile sizes are refused rather than exhausting the stack.
    QString deep = QString("(").repeated(5000) + "isFile" + QString(")").repeated(5000);
    QString error;
    EXPECT_FALSE(RVQualifier::qualifierWithFormat(deep, &error));
    EXPECT_TRUE(error.contains("deeper")) << error.toStdString();
    // A run of not nests just as parentheses do, so 400 of them are refused too. The error pointer
    // can be left out.
    EXPECT_FALSE(RVQualifier::qualifierWithFormat(QString("not ").repeated(400) + "isFile"));
    EXPECT_FALSE(RVQualifier::qualifierWithFormat(QString("a").repeated(RVQualifier::maxFormatLength + 1)));
    // Operands joined by or do not count as nesting, so a thousand joins still parse.
    EXPECT_TRUE(RVQualifier::qualifierWithFormat(QString("isFile or ").repeated(1000) + "isFile"));
}

TEST(RVQualifier, EvaluatesFromSeveralThreadsAtOnce)
{
    auto qualifier = RVQualifier::qualifierWithFormat("node.name.pathExtension.lowercaseString = 'jpg' and fileSize > 10");
    ASSERT_TRUE(qualifier);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Threads with even and odd t expect opposite answers for the same i: at i = 0, thread 0
    // judges 0.JPG and thread 1 judges 0.txt. State leaking from one evaluation into another would
    // tend to show up as a wrong answer.
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads are already running.
        // The rest is shared by reference and outlives the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const bool jpg = (i + t) % 2 == 0;
                const auto item = file(QStringLiteral("/p/%1.%2").arg(i).arg(jpg ? "JPG" : "txt"), 100);
                // Counted in an atomic and checked once after the joins, so the threads make no
                // test assertions themselves.
                if (qualifier->evaluateWithObject(item) != jpg)
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RVQualifierFilter, JudgesFilesAndFoldersThroughPackages)
{
    auto filter = RVQualifierFilter::qualifierFilterWithQualifier(
        "(node.name.pathExtension.lowercaseString = 'jpg') or (node.name.pathExtension.lowercaseString = 'jpeg')");
    // A match takes the item with 1, and a miss is -1 rather than 0, so other filters can still
    // decide. Turned into an exclusion further down, the same filter answers a match with 0.
    EXPECT_EQ(filter->acceptsItem(file("/home/x/Documents/IMG.JPG")), 1);
    EXPECT_EQ(filter->acceptsItem(file("/home/x/Documents/a.txt")), -1);
    EXPECT_EQ(filter->mayScanFolder(folder("/home/x/Trips.jpeg"), true), 1);
    // A qualifier names no place on disk, so it offers no root to scan from, neither as an
    // inclusion nor as an exclusion.
    EXPECT_TRUE(filter->rootDirectories().isEmpty());
    filter->setIsInclusion(false);
    EXPECT_EQ(filter->acceptsItem(file("/home/x/Documents/IMG.jpg")), 0);
    EXPECT_TRUE(filter->rootDirectories().isEmpty());

    // A file inside a package is judged as the package folder.
    auto package = RVQualifierFilter::qualifierFilterWithQualifier(
        "node.name = 'Trip.photolibrary' and not isFile and POSIXpermissions = 511");
    EXPECT_EQ(package->acceptsItem(file("/home/x/Pictures/Trip.photolibrary/Masters/a.jpg")), 1);
    EXPECT_EQ(package->mayScanFolder(folder("/home/x/Pictures/Trip.photolibrary"), false), 1);
    EXPECT_EQ(package->mayScanFolder(folder("/home/x/Pictures/Trip.photolibrary/Masters"), false), 1);
    EXPECT_EQ(package->acceptsItem(file("/home/x/Pictures/a.jpg")), -1);

    // A bad text is refused and leaves the filter as it was.
    EXPECT_THROW(filter->setQualifier("name = "), RVException);
    EXPECT_TRUE(filter->qualifier().startsWith("(node.name"));
    EXPECT_THROW(filter->setQualifier(QString()), RVException);
    // Caught by hand rather than with EXPECT_THROW, as the exception's name and reason are
    // examined; the reason has to quote the refused text. FAIL() ends the test if nothing is
    // raised.
    try {
        filter->setQualifier("name === 'a'");
        FAIL();
    } catch (const RVException &exception) {
        EXPECT_EQ(exception.name(), kRVInvalidQualifierException);
        EXPECT_TRUE(exception.reason().contains("name === 'a'"));
    }
}
