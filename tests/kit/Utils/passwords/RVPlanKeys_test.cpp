// A secure plan's keys: a right password opens the check value a destination keeps, anything
// else is refused without wrong keys, entries from a hostile destination are refused before any
// work, and destinations of older versions still open.
#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/Utils/RVHashUtils.h"
#include "kit/Utils/RVPlanKeys.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// 32 bytes, the length of an AES-256 key, because plans of older versions use these bytes directly
// as the cipher key.
const QByteArray kPassword = QByteArray::fromHex("8c1699b84eb7c8c36c4fcbc92ec9f3cceb312bed124e66c86b8a17608e9b6e4b");
// A cheap cost keeps the test quick; the default one is measured by the benchmark.
const RVPlanKeys::Cost kCheap{uint64_t(1) << 10, 8, 1};

// Besides serving as a forbidden value for new keys, this digest of the password is the check
// value that destinations of older versions keep.
QByteArray sha256(const QByteArray &bytes)
{
    QByteArray digest(32, '\0');
    RVHashUtils::SHA256(bytes.constData(), uint32_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()));
    return digest;
}

} // namespace

TEST(RVPlanKeys, TheRightPasswordOpensTheSameKeysAndNothingElseDoes)
{
    const auto made = RVPlanKeys::create(kPassword, kCheap);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->authenticatesCopies());
    // Three different keys, none of them the password or its digest; the check value says
    // nothing of the key either.
    const QList<QByteArray> keys{made->cipherKey(), made->macKey(), made->checkValue()};
    for (const QByteArray &key : keys) {
        EXPECT_EQ(key.size(), 32);
        EXPECT_NE(key, kPassword);
        EXPECT_NE(key, sha256(kPassword));
    }
    EXPECT_NE(made->cipherKey(), made->macKey());
    EXPECT_NE(made->checkValue(), sha256(made->cipherKey()));
    // A second plan with the same password gets another salt, so other keys.
    const auto other = RVPlanKeys::create(kPassword, kCheap);
    ASSERT_TRUE(other);
    EXPECT_NE(other->cipherKey(), made->cipherKey());

    QString reason;
    // No cost is passed here: the derivation carries the salt and the cost, so opening needs just
    // the password and what the destination stores.
    const auto opened = RVPlanKeys::open(kPassword, made->checkValue(), made->derivation(), &reason);
    ASSERT_TRUE(opened) << reason.toStdString();
    EXPECT_EQ(opened->cipherKey(), made->cipherKey());
    EXPECT_EQ(opened->macKey(), made->macKey());

    RVDictionary otherSalt = made->derivation();
    otherSalt.insert(QStringLiteral("Salt"), QByteArray(16, 'x'));
    QByteArray wrongPassword = kPassword;
    // One bit is enough to be wrong: the first byte goes from 8c to 8d.
    wrongPassword[0] = char(wrongPassword[0] ^ 1);
    // The last row pairs the older form of check value with a derivation. The presence of a
    // derivation must rule out the older reading, or the raw password bytes would be accepted as
    // the cipher key.
    const struct {
        const char *what;
        QByteArray password;
        QByteArray check;
        RVDictionary derivation;
    } refused[] = {
        {"wrong password", wrongPassword, made->checkValue(), made->derivation()},
        {"no password", QByteArray(), made->checkValue(), made->derivation()},
        {"changed salt", kPassword, made->checkValue(), otherSalt},
        {"check value of another plan", kPassword, other->checkValue(), made->derivation()},
        {"older check value for new keys", kPassword, sha256(kPassword), made->derivation()},
    };
    for (const auto &c : refused) {
        // Emptied for each row, so that a reason left by the row before cannot satisfy the check
        // below.
        reason.clear();
        EXPECT_FALSE(RVPlanKeys::open(c.password, c.check, c.derivation, &reason)) << c.what;
        EXPECT_FALSE(reason.isEmpty()) << c.what;
    }
}

TEST(RVPlanKeys, DerivationsAHostileDestinationNamesAreRefusedBeforeAnyWork)
{
    const auto made = RVPlanKeys::create(kPassword, kCheap);
    ASSERT_TRUE(made);
    // Starts from a good derivation and changes one entry, so that entry is what gets refused. An
    // invalid QVariant means the key is taken out, as in the "no salt" row.
    auto with = [&](const char *key, const QVariant &value) {
        RVDictionary d = made->derivation();
        if (value.isValid())
            d.insert(QString::fromLatin1(key), value);
        else
            d.remove(QString::fromLatin1(key));
        return d;
    };
    // Sets all three numbers together, for the rows where it is their product that is too large.
    auto cost = [&](uint64_t n, uint64_t r, uint64_t p) {
        RVDictionary d = made->derivation();
        d.insert(QStringLiteral("N"), PlistValue::fromUInt64(n));
        d.insert(QStringLiteral("r"), PlistValue::fromUInt64(r));
        d.insert(QStringLiteral("p"), PlistValue::fromUInt64(p));
        return d;
    };
    // Memory is 128 * N * r bytes and work grows with N * r * p. N 2^18 with r 8 takes 268435456
    // bytes before any extra; its work, 2097152, is no more than the cap allows, so memory has to
    // be limited separately. p of 2^32 would become 0 if it were narrowed to 32 bits before the
    // check. The text and fraction rows hold plausible values in the wrong type.
    const struct {
        const char *what;
        RVDictionary derivation;
    } cases[] = {
        {"unknown function", with("Function", QStringLiteral("md5"))},
        {"no salt", with("Salt", QVariant())},
        {"short salt", with("Salt", QByteArray(4, 's'))},
        {"N not a power of two", with("N", PlistValue::fromUInt64(3000))},
        {"N of 2^40 (terabytes)", with("N", PlistValue::fromUInt64(uint64_t(1) << 40))},
        {"N too small", with("N", PlistValue::fromUInt64(2))},
        {"r of a million", with("r", PlistValue::fromUInt64(1000000))},
        {"p of 2^32", with("p", PlistValue::fromUInt64(uint64_t(1) << 32))},
        {"p of zero", with("p", PlistValue::fromUInt64(0))},
        // Within the old limit of 1 GiB: 0.9 GiB and 16 passes, most of a minute.
        {"N 2^20, r 7, p 16", cost(uint64_t(1) << 20, 7, 16)},
        {"N 2^18, r 8: 256 MiB and a little", cost(uint64_t(1) << 18, 8, 1)},
        {"N 2^16, r 8, p 5: five times the default's work", cost(uint64_t(1) << 16, 8, 5)},
        {"N 2^17, r 32", cost(uint64_t(1) << 17, 32, 1)},
        {"N as text", with("N", QStringLiteral("65536"))},
        {"r as a fraction", with("r", 8.0)},
        {"p negative", with("p", PlistValue::fromInt64(-1))},
    };
    for (const auto &c : cases) {
        QElapsedTimer t;
        t.start();
        QString reason;
        EXPECT_FALSE(RVPlanKeys::open(kPassword, made->checkValue(), c.derivation, &reason)) << c.what;
        // The wording tells the two refusals apart: "does not accept" is about the derivation
        // itself, while "does not match" comes after keys were derived and compared.
        EXPECT_TRUE(reason.contains(QLatin1String("does not accept"))) << c.what << ": " << reason.toStdString();
        EXPECT_LT(t.elapsed(), 1000) << c.what << " was tried";
    }
}

// The most a destination may ask (four times the default's work) is derived: the keys made are
// only refused for the password they do not match.
TEST(RVPlanKeys, CostsUpToTheCapAreDerived)
{
    const auto made = RVPlanKeys::create(kPassword, kCheap);
    ASSERT_TRUE(made);
    // r stays 8 from kCheap, so the work asked for is 65536 * 8 * 4 = 2097152, four times the
    // default's 524288.
    RVDictionary derivation = made->derivation();
    // As a destination's list reads it back: signed integers.
    derivation.insert(QStringLiteral("N"), PlistValue::fromInt64(qint64(1) << 16));
    derivation.insert(QStringLiteral("p"), PlistValue::fromInt64(4));
    QString reason;
    // The check value was made with N 1024 and p 1, so the right password now leads to other keys.
    // The refusal must come from that comparison, which shows the cost itself was let through.
    EXPECT_FALSE(RVPlanKeys::open(kPassword, made->checkValue(), derivation, &reason));
    EXPECT_TRUE(reason.contains(QLatin1String("does not match"))) << reason.toStdString();
}

TEST(RVPlanKeys, DestinationsOfOlderVersionsOpenWithThePasswordBytesAsTheKey)
{
    QString reason;
    // An empty derivation selects the older scheme: the check value is the plain SHA-256 of the
    // password and nothing is derived, which leaves no separate key for authenticating copies.
    const auto older = RVPlanKeys::open(kPassword, sha256(kPassword), RVDictionary(), &reason);
    ASSERT_TRUE(older) << reason.toStdString();
    EXPECT_EQ(older->cipherKey(), kPassword);
    EXPECT_FALSE(older->authenticatesCopies());
    EXPECT_TRUE(older->derivation().isEmpty());
    EXPECT_EQ(older->checkValue(), sha256(kPassword));
    // The older scheme still refuses a wrong password, and the reason argument may be left out.
    EXPECT_FALSE(RVPlanKeys::open(QByteArray(32, 'w'), sha256(kPassword), RVDictionary()));
}

TEST(RVCopyAuthenticator, AnyChangedBitOrVectorGivesAnotherCode)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'v');
    const QByteArray data = QByteArray("stored ciphered bytes ").repeated(1000);
    // Computes a code in the order begin, update, finish, with the bytes split into a given number
    // of pieces. The step is rounded up so that no tail is lost: 22000 bytes in 7 pieces gives six
    // of 3143 and a last one of 3142.
    auto codeOf = [&](const QByteArray &k, const QByteArray &v, const QByteArray &bytes, int pieces) {
        RVCopyAuthenticator code;
        EXPECT_TRUE(code.begin(k, v));
        const qsizetype step = (bytes.size() + pieces - 1) / pieces;
        for (qsizetype at = 0; at < bytes.size(); at += step)
            code.update(bytes.constData() + at, size_t(std::min(step, bytes.size() - at)));
        return code.finish();
    };
    const QByteArray reference = codeOf(key, iv, data, 1);
    ASSERT_EQ(reference.size(), RVCopyAuthenticator::CodeLength);
    EXPECT_TRUE(RVCopyAuthenticator::matches(codeOf(key, iv, data, 7), reference)) << "the code depends on the blocks";
    QByteArray flipped = data;
    flipped[12345] = char(flipped[12345] ^ 0x40);
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(key, iv, flipped, 1), reference));
    // The vector has to be covered by the code as well, because decrypting good bytes with another
    // vector would give a different first block.
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(key, QByteArray(16, 'w'), data, 1), reference));
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(key, iv, data.left(data.size() - 1), 1), reference));
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(QByteArray(32, 'o'), iv, data, 1), reference));
    // A shortened code is a prefix of the right one and must not pass as a match.
    EXPECT_FALSE(RVCopyAuthenticator::matches(reference.left(31), reference));
    RVCopyAuthenticator refused;
    EXPECT_FALSE(refused.begin(key.left(16), iv));
    // After a refused begin there is no code at all, so a caller that missed the result gets an
    // empty array and not something that looks like a code.
    EXPECT_TRUE(refused.finish().isEmpty());
}
