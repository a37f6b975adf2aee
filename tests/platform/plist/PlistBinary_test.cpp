/*
 * Checks how PropertyList reads binary lists, using bytes put together by hand instead of a
 * writer's output. BinaryBuilder joins header, objects, offset table and trailer, and lets a test
 * falsify single fields. Objects refer to each other by their index in the builder, and reading
 * starts at the top object, index 0 unless changed. Good lists are compared strictly with expected
 * values, bad ones must give an invalid value and a fitting error text.
 */
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/StrictCompare.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstring>
#include <limits>
#include <vector>

using namespace PlistValue;

namespace {

// Lays out a binary property list from hand-made objects, so that every field can be wrong.
struct BinaryBuilder {
    // Each entry is one complete object, marker byte included; its index is the number that
    // references use.
    std::vector<QByteArray> objects;
    // Bytes per reference, used by ref() and written to the trailer. Objects with literal
    // reference bytes do not follow a change here, which is how a wrong size can be set on its
    // own.
    int refSize = 1;
    // One byte is enough while the offsets stay below 256; build() would silently cut a larger one
    // to its low byte.
    int offsetSize = 1;
    quint64 top = 0;
    // Overrides of the trailer fields (-1: computed).
    qint64 objectCount = -1;
    qint64 offsetTable = -1;
    // May be shorter than objects: the missing entries keep their real offsets. {-1, 3} changes
    // only object 1.
    std::vector<qint64> offsetOverrides; // per object, -1: real offset

    // Writes the low bytes of v, highest first: 0x0102 in two bytes gives 01 02. Size 0 gives
    // nothing, and sizes above 8 must not be used, as the shift would reach 64 bits.
    static QByteArray bigEndian(quint64 v, int size)
    {
        QByteArray out;
        for (int i = size - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    }
    QByteArray ref(quint64 r) const { return bigEndian(r, refSize); }

    QByteArray build() const
    {
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const auto &o : objects) {
            // Taken before the object is appended and counted from the start of the data, so the
            // first object lies at 8, right after the header.
            offsets.push_back(quint64(out.size()));
            out.append(o);
        }
        const quint64 table = quint64(out.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            const qint64 o = i < offsetOverrides.size() && offsetOverrides[i] >= 0 ? offsetOverrides[i] : qint64(offsets[i]);
            out.append(bigEndian(quint64(o), offsetSize));
        }
        // From here on the trailer has a fixed 32 bytes: six zeros, two size bytes and three
        // 8-byte numbers for count, top object and table offset.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        out.append(bigEndian(objectCount >= 0 ? quint64(objectCount) : objects.size(), 8));
        out.append(bigEndian(top, 8));
        out.append(bigEndian(offsetTable >= 0 ? quint64(offsetTable) : table, 8));
        return out;
    }
};

// The low half of the marker holds the length, so this works for up to 14 bytes; 15 there
// announces a separate length. "k" becomes 51 6B.
QByteArray asciiString(const QByteArray &s) { return char(0x50 | s.size()) + s; }

// The marker 0x23 stands for a real of 2^3 = 8 bytes. The date object below reuses these bytes
// through mid(1), with 0x33 in front.
QByteArray realBits(double d)
{
    quint64 bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    return char(0x23) + BinaryBuilder::bigEndian(bits, 8);
}

} // namespace

TEST(PlistBinary, HandMadeObjectsOfEveryMarker)
{
    BinaryBuilder b;
    // Object 0 refers to objects 1 to 14 in order, and 14 is the largest count that fits into the
    // marker itself. In the data object, 4F says that an integer follows as length: 10 03, one
    // byte of value 3. The UTF-16 string counts 3 code units, since the emoji takes a surrogate
    // pair.
    b.objects = {
        QByteArray("\xAE", 1) + QByteArray::fromHex("0102030405060708090a0b0c0d0e"), // array of 14 refs
        QByteArray("\x09", 1),                                         // true
        QByteArray("\x12\xFF\xFF\xFF\xFF", 5),                         // 4-byte integers are unsigned
        QByteArray("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9),         // 8-byte integers are signed
        QByteArray("\x14", 1) + QByteArray(8, '\xFF') + QByteArray("\x80", 1) + QByteArray(7, '\0'), // 128-bit negative
        QByteArray("\x22\x3F\xC0\x00\x00", 5),                         // float 1.5
        realBits(-0.1),
        QByteArray("\x33", 1) + realBits(86400.5).mid(1),              // 2001-01-02T00:00:00.5Z
        QByteArray("\x4F\x10\x03\x01\x02\x03", 6),                     // data with an extended length
        QByteArray("\x63\x00\xE9\xD8\x3D\xDE\x00", 7),                 // UTF-16 "é😀"
        QByteArray("\x80\x2A", 2),                                     // UID 42
        QByteArray("\xC2\x01\x0C", 3),                                 // set of (true, "a")
        asciiString("a"),
        QByteArray("\x08", 1),                                         // false
        QByteArray("\x14", 1) + QByteArray(8, '\0') + QByteArray(8, '\xFF'), // 128-bit UINT64_MAX
    };
    // In the order of the references. A set comes back as an array and a UID as a dictionary with
    // the single key CF$UID.
    const RVArray expected{
        fromBool(true), fromInt64(4294967295LL), fromInt64(-2), fromInt64(std::numeric_limits<qint64>::min()),
        fromDouble(1.5), fromDouble(-0.1),
        QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC), QByteArray("\x01\x02\x03", 3),
        QString::fromUtf8("\u00e9\U0001F600"), RVDictionary{{QStringLiteral("CF$UID"), fromInt64(42)}},
        RVArray{fromBool(true), QStringLiteral("a")}, QStringLiteral("a"), fromBool(false),
        fromUInt64(std::numeric_limits<quint64>::max()),
    };
    QString error;
    const QVariant value = PropertyList::readData(b.build(), &error);
    ASSERT_TRUE(value.isValid()) << error.toStdString();
    EXPECT_EQ(StrictCompare::difference(expected, value), "");
}

TEST(PlistBinary, MalformedInputIsRefusedWithAReason)
{
    struct Case {
        const char *name;
        QByteArray data;
        const char *errorPart;
    };
    // A dictionary with one pair, "k" and 5. The objects lie at 8, 11 and 13, the offset table at
    // 15 and the trailer at 18, 50 bytes in all; the faults below are chosen against these
    // numbers.
    auto valid = [] {
        BinaryBuilder b;
        b.objects = {QByteArray("\xD1\x01\x02", 3), asciiString("k"), QByteArray("\x10\x05", 2)};
        return b;
    };
    // Every call starts from a fresh builder, so a case carries just its own change.
    auto with = [&](auto change) {
        BinaryBuilder b = valid();
        change(b);
        return b.build();
    };
    const QByteArray good = valid().build();
    // Values often sit just past a limit: top 3 with objects 0 to 2, or a reference size of 9. In
    // the case cut in the middle the trailer is whole, but its table offset 15 now points into the
    // trailer itself, which starts at 12.
    const Case cases[] = {
        {"other version", "bplist15" + good.mid(8), "unsupported format version"},
        {"header only", "bplist00", "truncated"},
        {"truncated trailer", good.left(good.size() - 5), "binary property list"},
        {"cut in the middle", good.left(12) + good.right(32), "binary property list"},
        {"offset size zero", with([](BinaryBuilder &b) { b.offsetSize = 0; }), "bad offset or reference size"},
        {"reference size nine", with([](BinaryBuilder &b) { b.refSize = 9; }), "bad offset or reference size"},
        {"no objects", with([](BinaryBuilder &b) { b.objectCount = 0; }), "bad object count"},
        {"top object out of range", with([](BinaryBuilder &b) { b.top = 3; }), "top object"},
        {"huge object count", with([](BinaryBuilder &b) { b.objectCount = std::numeric_limits<qint64>::max(); }),
         "offset table runs past"},
        {"offset table in the header", with([](BinaryBuilder &b) { b.offsetTable = 2; }), "offset table outside"},
        {"offset table in the trailer", with([](BinaryBuilder &b) { b.offsetTable = 1000; }), "offset table outside"},
        {"object offset in the header", with([](BinaryBuilder &b) { b.offsetOverrides = {-1, 3}; }), "bad offset 3"},
        {"object offset past the objects", with([](BinaryBuilder &b) { b.offsetOverrides = {-1, 200}; }), "bad offset 200"},
        {"reference out of range", with([](BinaryBuilder &b) { b.objects[0] = QByteArray("\xD1\x01\x07", 3); }),
         "reference 7 out of range"},
        {"dictionary containing itself", with([](BinaryBuilder &b) { b.objects[0] = QByteArray("\xD1\x01\x00", 3); }),
         "contains itself"},
        {"indirect cycle", with([](BinaryBuilder &b) {
             // The value of dictionary 0 is array 2, whose only element is dictionary 0 again.
             b.objects[0] = QByteArray("\xD1\x01\x02", 3);
             b.objects[2] = QByteArray("\xA1\x00", 2);
         }),
         "contains itself"},
        {"key that is not a string", with([](BinaryBuilder &b) { b.objects[0] = QByteArray("\xD1\x02\x02", 3); }),
         "key is not a string"},
        {"integer wider than 64 bits", with([](BinaryBuilder &b) {
             // The upper eight bytes hold 1 and the lower ones 0, which makes 2^64, one more than
             // the largest unsigned 64-bit value.
             b.objects[2] = QByteArray("\x14\x00\x00\x00\x00\x00\x00\x00\x01", 9) + QByteArray(8, '\0');
         }),
         "beyond 64 bits"},
        {"integer of 32 bytes", with([](BinaryBuilder &b) { b.objects[2] = QByteArray("\x15", 1) + QByteArray(32, '\0'); }),
         "bad integer size"},
        {"string running into the offset table", with([](BinaryBuilder &b) { b.objects[1] = QByteArray("\x5E", 1) + "k"; }),
         "truncated data or string"},
        {"length that is not an integer", with([](BinaryBuilder &b) { b.objects[1] = QByteArray("\x5F\x50k", 3); }),
         "bad length marker"},
        {"huge extended length", with([](BinaryBuilder &b) {
             // The length is 2^63 - 1. Adding it to a position would overflow a signed 64-bit
             // number, so a check made by such a sum could let it through.
             b.objects[1] = QByteArray("\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10) + "k";
         }),
         "truncated data or string"},
        {"container running past the table", with([](BinaryBuilder &b) { b.objects[0] = QByteArray("\xDF\x10\x7F\x01\x02", 5); }),
         "truncated container"},
        {"non-ASCII byte in an ASCII string", with([](BinaryBuilder &b) { b.objects[1] = QByteArray("\x51\xE9", 2); }),
         "non-ASCII"},
        {"unknown marker", with([](BinaryBuilder &b) { b.objects[2] = QByteArray("\x70", 1); }), "unsupported object marker 0x70"},
        {"null object", with([](BinaryBuilder &b) { b.objects[2] = QByteArray("\x00", 1); }), "unsupported object marker 0x00"},
        {"date that is not finite", with([](BinaryBuilder &b) { b.objects[2] = QByteArray("\x33\x7F\xF0", 3) + QByteArray(6, '\0'); }),
         "date out of range"},
    };
    for (const auto &c : cases) {
        // Names the case in the failure messages, as all cases share the same expectations.
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant value = PropertyList::readData(c.data, &error);
        EXPECT_FALSE(value.isValid()) << PlistValue::describe(value).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
}

TEST(PlistBinary, SharedObjectsAreBoundedInDepthAndExpandedSize)
{
    // Object i is an array holding object i+1 twice: 60 objects stand for 2^60 values.
    BinaryBuilder bomb;
    // The last array, 59, refers to object 60, the true added after the loop. The error has to be
    // the one about size, so the 60 levels must not trip the depth limit first.
    for (int i = 0; i < 60; ++i)
        bomb.objects.push_back(QByteArray("\xA2", 1) + bomb.ref(i + 1) + bomb.ref(i + 1));
    bomb.objects.push_back(QByteArray("\x09", 1));
    QString error;
    EXPECT_FALSE(PropertyList::readData(bomb.build(), &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("more than"))) << error.toStdString();

    // A shared chain read first near the top, then again deep below: the second use would
    // nest deeper than allowed.
    PropertyList::ReadLimits limits;
    limits.maxDepth = 20;
    BinaryBuilder deep;
    // 0: [1, 20]; 1..19: chain to 20; 20..30: chain of 11 arrays ending in an empty array.
    deep.objects.push_back(QByteArray("\xA2", 1) + deep.ref(1) + deep.ref(20));
    // Every array holds just the next one, so the way from 0 through 1 nests 31 arrays, while the
    // direct way to 20 nests only 12. A limit of 20 therefore refuses the list because of the long
    // way, and 32 admits both.
    for (int i = 1; i < 30; ++i)
        deep.objects.push_back(QByteArray("\xA1", 1) + deep.ref(i + 1));
    deep.objects.push_back(QByteArray("\xA0", 1));
    EXPECT_FALSE(PropertyList::readData(deep.build(), limits, &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("nesting deeper than 20"))) << error.toStdString();
    limits.maxDepth = 32;
    EXPECT_TRUE(PropertyList::readData(deep.build(), limits, &error).isValid()) << error.toStdString();

    // Sharing within the limits is fine and keeps the values.
    BinaryBuilder shared;
    // Three references to one string have to give three full values.
    shared.objects = {QByteArray("\xA3\x01\x01\x01", 4), asciiString("same")};
    const RVArray expected{QStringLiteral("same"), QStringLiteral("same"), QStringLiteral("same")};
    EXPECT_EQ(StrictCompare::difference(expected, PropertyList::readData(shared.build())), "");
}
