/*
 * Computes SHA-256 in one EVP_Digest call, for raw memory or a QByteArray; on failure the first
 * form fills the digest with zeros and the second returns an empty array.
 */
#include "kit/Utils/RVHashUtils.h"

#include <openssl/evp.h>

#include <cstring>

void RVHashUtils::SHA256(const void *message, uint32_t length, unsigned char hash[32])
{
    unsigned int size = 0;
    static const unsigned char empty = 0;
    // A null message of length 0 is hashed as the empty message.
    if (EVP_Digest(message ? message : &empty, length, hash, &size, EVP_sha256(), nullptr) != 1 || size != 32)
        std::memset(hash, 0, 32); // cannot happen with a working libcrypto
}

QByteArray RVHashUtils::SHA256(const QByteArray &message)
{
    QByteArray hash(32, '\0');
    unsigned int size = 0;
    if (EVP_Digest(message.constData(), size_t(message.size()), reinterpret_cast<unsigned char *>(hash.data()), &size,
                   EVP_sha256(), nullptr) != 1 || size != 32)
        return {};
    return hash;
}
