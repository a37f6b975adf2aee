#include "kit/Utils/RVCopyAuthenticator.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace {

EVP_MAC *hmac()
{
    // Fetched once; the library keeps it for the life of the process.
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

} // namespace

RVCopyAuthenticator::~RVCopyAuthenticator()
{
    end();
}

void RVCopyAuthenticator::end()
{
    if (m_context)
        EVP_MAC_CTX_free(m_context);
    m_context = nullptr;
}

bool RVCopyAuthenticator::begin(const QByteArray &macKey, const QByteArray &iv)
{
    end();
    m_failed = false;
    if (macKey.size() != 32 || iv.isEmpty() || !hmac())
        return false;
    m_context = EVP_MAC_CTX_new(hmac());
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (!m_context
        || EVP_MAC_init(m_context, reinterpret_cast<const unsigned char *>(macKey.constData()), size_t(macKey.size()), params) != 1
        || EVP_MAC_update(m_context, reinterpret_cast<const unsigned char *>(iv.constData()), size_t(iv.size())) != 1) {
        end();
        return false;
    }
    return true;
}

void RVCopyAuthenticator::update(const void *data, size_t size)
{
    if (!m_context || m_failed || size == 0)
        return;
    if (EVP_MAC_update(m_context, static_cast<const unsigned char *>(data), size) != 1)
        m_failed = true;
}

QByteArray RVCopyAuthenticator::finish()
{
    if (!m_context)
        return {};
    QByteArray code(CodeLength, '\0');
    size_t length = 0;
    const bool ok = !m_failed
                    && EVP_MAC_final(m_context, reinterpret_cast<unsigned char *>(code.data()), &length, size_t(code.size())) == 1
                    && length == size_t(CodeLength);
    end();
    return ok ? code : QByteArray();
}

bool RVCopyAuthenticator::matches(const QByteArray &computed, const QByteArray &stored)
{
    return computed.size() == CodeLength && stored.size() == CodeLength
        && CRYPTO_memcmp(computed.constData(), stored.constData(), size_t(CodeLength)) == 0;
}
