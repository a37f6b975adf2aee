#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL.

#include <QByteArray>

#include <cstdint>

class RVHashUtils {
public:
    // Writes the 32-byte digest of `length` bytes at `message` into `hash`.
    static void SHA256(const void *message, uint32_t length, unsigned char hash[32]);
    static QByteArray SHA256(const QByteArray &message);
};
