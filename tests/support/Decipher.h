#pragma once
// The plain bytes of a stored copy of a secure plan, read back with the plan's key and the
// copy's initialisation vector as a restore does. Empty when the context cannot be set up.

#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace TestSupport {

// Runs the data through a context that `init` sets up for deciphering; empty when it cannot.
template <typename Init>
QByteArray decipherWith(const QByteArray &data, Init init)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size(), '\0');
    int produced = 0;
    if (!ctx || !init(ctx)
        || EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &produced,
                             reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
               != 1
        || produced != data.size())
        out.clear();
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

inline QByteArray decipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return decipherWith(data, [&](EVP_CIPHER_CTX *ctx) { return RVPasswordUtils::initDecryptionContext(ctx, key, iv); });
}

// The same under a plan's keys (the cipher they name, their cipher key).
inline QByteArray decipher(const QByteArray &data, const RVPlanKeys &keys, const QByteArray &iv)
{
    return decipherWith(data, [&](EVP_CIPHER_CTX *ctx) {
        return iv.size() == 16
               && EVP_DecryptInit_ex(ctx, keys.cipher(), nullptr, reinterpret_cast<const unsigned char *>(keys.cipherKey().constData()),
                                     reinterpret_cast<const unsigned char *>(iv.constData()))
                      == 1;
    });
}

} // namespace TestSupport
