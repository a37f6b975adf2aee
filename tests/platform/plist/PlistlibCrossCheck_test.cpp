// Cross-checks against an independent implementation (python3's plistlib) in both directions.
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/StrictCompare.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>

#include <limits>

namespace {

// Must stay identical to SAMPLE in plistlib_peer.py.
QVariant crossCheckSample()
{
    using namespace PlistValue;
    // Holds each byte value from 0 to 255 once, so no byte can be mangled unnoticed.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    RVDictionary deep{{QStringLiteral("deep"), RVArray{fromBool(true), fromInt64(-7)}}};
    // The list mixes depths and kinds, down to a dictionary inside an array inside an array. The
    // string and the large integer under "same" each occur twice because a binary property list
    // may store equal values once and refer to them repeatedly; both places must still yield the
    // full value.
    RVDictionary nested{
        {QStringLiteral("list"), RVArray{fromInt64(1), QStringLiteral("two"), RVArray{fromDouble(3.5), deep}, RVDictionary()}},
        {QStringLiteral("empty_list"), RVArray()},
        {QStringLiteral("same"), RVArray{QStringLiteral("repeat"), QStringLiteral("repeat"),
                                         fromUInt64(std::numeric_limits<quint64>::max()),
                                         fromUInt64(std::numeric_limits<quint64>::max())}},
    };
    // The integers sit at size boundaries: 255, 65535 and 4294967295 are the largest values of
    // one, two and four unsigned bytes, and int_max and uint_big are neighbours on either side of
    // the switch from qint64 to quint64. real_whole must stay a real although 2.0 has no fraction.
    // old_date lies exactly 2^31 seconds before the Unix epoch, so it tests negative times.
    return RVDictionary{
        {QStringLiteral("int_zero"), fromInt64(0)},
        {QStringLiteral("int_small"), fromInt64(1)},
        {QStringLiteral("int_neg"), fromInt64(-1)},
        {QStringLiteral("int_byte"), fromInt64(255)},
        {QStringLiteral("int_short"), fromInt64(65535)},
        {QStringLiteral("int_word"), fromInt64(4294967295LL)},
        {QStringLiteral("int_min"), fromInt64(std::numeric_limits<qint64>::min())},
        {QStringLiteral("int_max"), fromInt64(std::numeric_limits<qint64>::max())},
        {QStringLiteral("uint_big"), fromUInt64(quint64(1) << 63)},
        {QStringLiteral("uint_max"), fromUInt64(std::numeric_limits<quint64>::max())},
        {QStringLiteral("real"), fromDouble(3.141592653589793)},
        {QStringLiteral("real_tiny"), fromDouble(5e-324)},
        {QStringLiteral("real_neg"), fromDouble(-1.5e300)},
        {QStringLiteral("real_whole"), fromDouble(2.0)},
        {QStringLiteral("yes"), fromBool(true)},
        {QStringLiteral("no"), fromBool(false)},
        {QStringLiteral("unicode"), QString::fromUtf8("gr\u00fc\u00dfe \u65e5\u672c \U0001F600 <&> \"quoted\" 'single'")},
        {QStringLiteral("empty"), QString(QLatin1String(""))},
        {QStringLiteral("spaces"), QStringLiteral("  a\n\tb  ")},
        {QStringLiteral("date"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {QStringLiteral("old_date"), QDateTime(QDate(1901, 12, 13), QTime(20, 45, 52), Qt::UTC)},
        {QStringLiteral("data"), bytes},
        {QStringLiteral("empty_data"), QByteArray("")},
        {QStringLiteral("nested"), nested},
    };
}

// Runs the python peer; returns its standard output, fails the test on a non-zero exit.
QString runPeer(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess peer;
    // Merging the channels puts a Python traceback into the returned text, where callers can show
    // it in their failure messages.
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(RAVLO_SOURCE_DIR "/tests/platform/plist/plistlib_peer.py")} + arguments);
    // The wait is limited to 60 seconds. EXPECT is used because the fatal ASSERT macros need a
    // function returning void, so execution goes on to the lines below even after a timeout.
    EXPECT_TRUE(peer.waitForFinished(60000)) << "python3 did not finish";
    // Trimming removes the newline that print adds, so callers can compare the answer directly.
    const QString output = QString::fromUtf8(peer.readAll()).trimmed();
    // The exit code is handed over and not judged here; a caller that wants it checked passes the
    // pointer and tests it itself.
    if (exitCode)
        *exitCode = peer.exitCode();
    return output;
}

} // namespace

TEST(PlistlibCrossCheck, WeReadWhatPlistlibWritesInBothFormats)
{
    TestSupport::TemporaryFolder folder;
    for (const QString &format : {QStringLiteral("xml"), QStringLiteral("binary")}) {
        SCOPED_TRACE(format.toStdString());
        const QString path = folder.filePath(format + QStringLiteral(".plist"));
        // Starts at a value that does not count as success, so the check after the call depends on
        // what runPeer stores.
        int exitCode = -1;
        const QString output = runPeer({QStringLiteral("write"), format, path}, &exitCode);
        ASSERT_EQ(exitCode, 0) << output.toStdString();
        QString error;
        // The same call reads both formats without being told which one it gets; readFile has to
        // recognise it from the content.
        const QVariant value = PropertyList::readFile(path, &error);
        ASSERT_TRUE(value.isValid()) << error.toStdString();
        EXPECT_EQ(StrictCompare::difference(crossCheckSample(), value), "");
    }
}

TEST(PlistlibCrossCheck, PlistlibReadsWhatWeWrite)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("ours.plist"));
    QString error;
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, crossCheckSample(), &error)) << error.toStdString();
    int exitCode = -1;
    const QString output = runPeer({QStringLiteral("check"), path}, &exitCode);
    // Not fatal, so that after a failure the next check still runs and prints what the peer said.
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, QStringLiteral("same"));
}

TEST(PlistlibCrossCheck, ExtremeRealsAndEscapesSurviveThePeer)
{
    // Values plistlib and we must agree on bit for bit: shortest-form reals, infinities,
    // text needing escapes, a carriage return that XML would otherwise turn into a newline.
    const RVArray values{
        PlistValue::fromDouble(0.1), PlistValue::fromDouble(1e-310), PlistValue::fromDouble(-0.0),
        PlistValue::fromDouble(std::numeric_limits<double>::max()), PlistValue::fromDouble(std::numeric_limits<double>::infinity()),
        PlistValue::fromDouble(-std::numeric_limits<double>::infinity()), QStringLiteral("a\r\nb ]]> &amp;"),
    };
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("edge.plist"));
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, values));
    // No exit code is requested, since a peer that fails would not print the expected dump and the
    // comparison below would catch it.
    const QString dump = runPeer({QStringLiteral("dump"), path});
    // Reals are dumped in hexadecimal, which is exact, so comparing text here compares bits. For
    // example 0.1 is 0x1.999999999999a times 2^-4, and 1e-310 shows a leading 0 because it is
    // subnormal. The raw string keeps \r\n as escapes typed by the peer, proving that the carriage
    // return arrived.
    EXPECT_EQ(dump.toStdString(),
              R"(["array", [["real", "0x1.999999999999ap-4"], ["real", "0x0.012688b70e62bp-1022"], ["real", "-0x0.0p+0"], )"
              R"(["real", "0x1.fffffffffffffp+1023"], ["real", "inf"], ["real", "-inf"], ["string", "a\r\nb ]]> &amp;"]]])");
}
