#pragma once
// The 64-bit path checksum that gives every folder its directory id. Directory ids are
// stored in catalogs that outlive the program, so the function must never change.
//
// The register starts at 0xFAC432B10CD5E44A; for each byte it is shifted left by 8, the
// byte is XORed into its low 8 bits and the table entry picked by the register's top byte
// before the shift is XORed in. The table is the MSB-first table of the polynomial
// 0x0060034000F0D50B. No reflection, no final XOR.

#include "platform/files/RVFileName.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Directory id of a zero-terminated byte string (the UTF-8 bytes of a path, taken as they
// are: no normalisation, no trailing slash added or removed).
std::uint64_t crc_64(const char *string);
// The same register with its two 32-bit halves exchanged.
std::uint64_t crc64(const char *string);
// The table is a compile-time constant; these exist for callers that prepare it explicitly.
void crc64_init();
void crc_64_init();

// Directory id of a path held as a QString (its file-name bytes up to the first NUL).
inline std::uint64_t crc_64(const QString &path)
{
    return crc_64(RVFileName::encode(path).constData());
}
inline std::uint64_t crc_64(const QByteArray &bytes)
{
    return crc_64(bytes.constData());
}
