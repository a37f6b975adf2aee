#include "kit/Utils/crc32.h"
#include "kit/Utils/crc64.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>


TEST(crc_64, CheckValues)
{
    const std::pair<const char *, std::uint64_t> cases[] = {
        {"", 0xFAC432B10CD5E44AULL},
        {"abc", 0x4FDB891241280CA9ULL},
        {"/", 0xE5F3818C86CB7EF1ULL},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(crc_64(text), expected) << text;
        // crc64 is the same register with its halves exchanged.
        EXPECT_EQ(crc64(text), (expected << 32) | (expected >> 32)) << text;
    }
    // The root's parent id is the empty string's.
    EXPECT_NE(crc_64("/"), crc_64(""));
}

TEST(crc_64, BytesAreTakenAsTheyAre)
{
    // Strings that differ in their last byte differ only in the low 8 bits, by the XOR of
    // the two bytes: the byte is fed into the register, not into the table index.
    EXPECT_EQ(crc_64("a") ^ crc_64("/"), std::uint64_t('a' ^ '/'));
    EXPECT_EQ(crc_64("/Users/ann") ^ crc_64("/Users/anm"), std::uint64_t('n' ^ 'm'));
    // High bytes are unsigned values, not sign-extended.
    EXPECT_EQ(crc_64("/x\xE9") ^ crc_64("/x\x69"), std::uint64_t(0xE9 ^ 0x69));
    // Case, trailing slashes and everything after a NUL.
    EXPECT_NE(crc_64("/Users"), crc_64("/users"));
    EXPECT_NE(crc_64("/Users/"), crc_64("/Users"));
    EXPECT_EQ(crc_64(QByteArray("/Users\0/ann", 11)), crc_64("/Users"));
    // A QString path hashes its UTF-8 bytes.
    EXPECT_EQ(crc_64(QString::fromUtf8("/caf\xC3\xA9")), crc_64("/caf\xC3\xA9"));
}

TEST(crc_32, StandardAndRunningForms)
{
    const auto *check = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(crc_32(0, check, 9), 0xCBF43926u);
    // Continuing over the rest gives the same result as one pass.
    EXPECT_EQ(crc_32(crc_32(0, check, 4), check + 4, 5), 0xCBF43926u);
    // A length of 0 returns the given value unchanged.
    EXPECT_EQ(crc_32(0x12345678u, check, 0), 0x12345678u);
    EXPECT_EQ(crc_32(0, reinterpret_cast<const unsigned char *>("a"), 1), 0xE8B7BE43u);
}
