// A stored copy's code of this version is bound to its place: the plan, the copy's path below
// the plan folder, the version's id and date, its vector and the length of its bytes. A copy
// moved to any other place gives another code; the code of the last format (vector and bytes
// alone) is another code too.
#include "kit/Utils/RVCopyAuthenticator.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QByteArray kKey(32, 'k');
const QByteArray kIv(16, 'v');
const QByteArray kBytes = QByteArray("stored ciphered bytes ").repeated(700);

RVCopyBinding place()
{
    return RVCopyBinding{QByteArray(32, 'p'), QStringLiteral("/home/ann/a.txt"), QStringLiteral("6F1C2A3B-0000-4000-8000-00000000000A"),
                         QDateTime::fromSecsSinceEpoch(1797000000, QTimeZone::utc())};
}

QByteArray codeOf(const RVCopyBinding &binding, const QByteArray &bytes = kBytes, const QByteArray &iv = kIv, int pieces = 1)
{
    RVCopyAuthenticator code;
    EXPECT_TRUE(code.begin(kKey, iv, binding));
    const qsizetype step = std::max<qsizetype>(1, (bytes.size() + pieces - 1) / pieces);
    for (qsizetype at = 0; at < bytes.size(); at += step)
        code.update(bytes.constData() + at, size_t(std::min(step, bytes.size() - at)));
    return code.finish();
}

} // namespace

TEST(RVCopyAuthenticator, ABoundCodeChangesWithEveryPartOfTheCopysPlace)
{
    const QByteArray reference = codeOf(place());
    ASSERT_EQ(reference.size(), RVCopyAuthenticator::CodeLength);
    EXPECT_TRUE(RVCopyAuthenticator::matches(codeOf(place(), kBytes, kIv, 9), reference)) << "the code depends on the blocks";
    // The same path however it is spelt.
    RVCopyBinding spelt = place();
    spelt.storedPath = QStringLiteral("home//ann/./a.txt/");
    EXPECT_TRUE(RVCopyAuthenticator::matches(codeOf(spelt), reference));

    struct Case {
        const char *what;
        std::function<void(RVCopyBinding &)> change;
    };
    const Case cases[] = {
        {"another plan", [](RVCopyBinding &b) { b.plan = QByteArray(32, 'q'); }},
        {"another name", [](RVCopyBinding &b) { b.storedPath = QStringLiteral("/home/ann/b.txt"); }},
        {"another folder", [](RVCopyBinding &b) { b.storedPath = QStringLiteral("/home/bob/a.txt"); }},
        {"a name split otherwise", [](RVCopyBinding &b) { b.storedPath = QStringLiteral("/home/ann/a/.txt"); }},
        {"another version", [](RVCopyBinding &b) { b.versionId = QStringLiteral("6F1C2A3B-0000-4000-8000-00000000000B"); }},
        {"another date", [](RVCopyBinding &b) { b.versionDate = b.versionDate.addSecs(1); }},
    };
    for (const Case &c : cases) {
        RVCopyBinding moved = place();
        c.change(moved);
        EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(moved), reference)) << c.what;
    }
    QByteArray flipped = kBytes;
    flipped[4321] = char(flipped[4321] ^ 0x01);
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(place(), flipped), reference)) << "a changed bit";
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(place(), kBytes.left(kBytes.size() - 1)), reference)) << "a shorter copy";
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(place(), kBytes + '\0'), reference)) << "a longer copy";
    EXPECT_FALSE(RVCopyAuthenticator::matches(codeOf(place(), kBytes, QByteArray(16, 'w')), reference)) << "another vector";

    // The code of the last format over the same vector and bytes is another code.
    RVCopyAuthenticator lastFormat;
    ASSERT_TRUE(lastFormat.begin(kKey, kIv));
    lastFormat.update(kBytes.constData(), size_t(kBytes.size()));
    EXPECT_FALSE(RVCopyAuthenticator::matches(lastFormat.finish(), reference));

    // A binding that names no version or plan starts no code.
    RVCopyBinding unnamed = place();
    unnamed.versionId.clear();
    RVCopyAuthenticator refused;
    EXPECT_FALSE(refused.begin(kKey, kIv, unnamed));
    EXPECT_TRUE(refused.finish().isEmpty());
    unnamed = place();
    unnamed.plan.clear();
    EXPECT_FALSE(refused.begin(kKey, kIv, unnamed));
}
