/*
 * Runs a string's bytes through a table-driven 64-bit register and returns it in one of two half
 * orders. The table and the checks on known results are evaluated at compile time, so nothing has
 * to be set up before the first call.
 */
#include "kit/Utils/crc64.h"

#include <array>

namespace {

constexpr std::uint64_t kPolynomial = 0x0060034000F0D50BULL;
constexpr std::uint64_t kInitialValue = 0xFAC432B10CD5E44AULL;

// Entry i is the carry-less product of i and the polynomial.
constexpr std::array<std::uint64_t, 256> makeTable()
{
    std::array<std::uint64_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint64_t r = 0;
        for (int bit = 7; bit >= 0; --bit) {
            // Multiplies without carries, highest bit first: for i = 2 the polynomial is XORed in
            // at bit 1 and then shifted once.
            r <<= 1;
            if (i & (1u << bit))
                r ^= kPolynomial;
        }
        table[i] = r;
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kTable = makeTable();

constexpr std::uint64_t registerOf(const char *string)
{
    std::uint64_t r = kInitialValue;
    // A null string gives the same value as an empty one.
    if (!string)
        return r;
    for (const char *p = string; *p; ++p)
        r = (r << 8) ^ static_cast<unsigned char>(*p) ^ kTable[r >> 56];
    return r;
}

// These stop the build if a change to the table, start value or loop alters the results.
static_assert(registerOf("") == 0xFAC432B10CD5E44AULL);
static_assert(registerOf("abc") == 0x4FDB891241280CA9ULL);
static_assert(registerOf("/") == 0xE5F3818C86CB7EF1ULL);

constexpr std::uint64_t swapHalves(std::uint64_t value)
{
    return (value << 32) | (value >> 32);
}

} // namespace

std::uint64_t crc64(const char *string)
{
    return swapHalves(registerOf(string));
}

std::uint64_t crc_64(const char *string)
{
    // Swapping a second time cancels the swap in crc64, so this returns the plain register.
    return swapHalves(crc64(string));
}

void crc64_init()
{
}

void crc_64_init()
{
    crc64_init();
}
