/*
 * Computes a CRC-32 byte by byte through a table built at compile time.
 */
#include "kit/Utils/crc32.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

} // namespace

std::uint32_t crc_32(std::uint32_t crc, const unsigned char *bytes, std::int32_t length)
{
    if (!bytes || length <= 0)
        return crc;
    // Undoes the inversion of the previous result, so a later call carries on where the last one
    // stopped; a crc of 0 starts the register at 0xFFFFFFFF.
    std::uint32_t c = ~crc;
    for (std::int32_t i = 0; i < length; ++i)
        c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
