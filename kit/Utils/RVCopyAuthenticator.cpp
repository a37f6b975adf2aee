/*
 * Computes an HMAC-SHA256 code over a stored copy, to be compared with the code kept for it. One
 * of the two begin() forms opens the context, update() takes the data in order, and finish()
 * returns the code and closes the context. A failed step sets m_failed, which later calls respect,
 * so update() reports nothing and the failure appears as an empty result from finish().
 */
#include "kit/Utils/RVCopyAuthenticator.h"

#include "platform/files/RVFileName.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <QStringList>

#include <cstring>

namespace {

// What a bound copy's code begins with: no other code of the plan begins so.
constexpr char kBoundCopyLabel[] = "Ravlo stored copy 2";

EVP_MAC *hmac()
{
    // Fetched once; the library keeps it for the life of the process.
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // Null when the fetch failed, and it stays null for the process; beginFields() then refuses to
    // start.
    return mac;
}

} // namespace

RVCopyAuthenticator::~RVCopyAuthenticator()
{
    end();
}

// Can be called repeatedly. It leaves m_failed alone, which beginFields() clears for the next
// code.
void RVCopyAuthenticator::end()
{
    if (m_context)
        EVP_MAC_CTX_free(m_context);
    m_context = nullptr;
    m_countsBytes = false;
    m_bytes = 0;
}

void RVCopyAuthenticator::feed(const void *data, size_t size)
{
    if (!m_context || m_failed || size == 0)
        return;
    if (EVP_MAC_update(m_context, static_cast<const unsigned char *>(data), size) != 1)
        m_failed = true;
}

bool RVCopyAuthenticator::beginFields(const QByteArray &macKey, const char *label)
{
    end();
    m_failed = false;
    if (macKey.size() != 32 || !hmac())
        return false;
    m_context = EVP_MAC_CTX_new(hmac());
    // A writable array because the parameter constructor takes a non-const pointer; the 0 makes it
    // measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (!m_context
        || EVP_MAC_init(m_context, reinterpret_cast<const unsigned char *>(macKey.constData()), size_t(macKey.size()), params) != 1) {
        end();
        return false;
    }
    if (label)
        field(QByteArray(label));
    return !m_failed;
}

bool RVCopyAuthenticator::begin(const QByteArray &macKey, const QByteArray &iv)
{
    // The last format: the vector and the bytes, nothing framed.
    if (iv.isEmpty() || !beginFields(macKey, nullptr))
        return false;
    feed(iv.constData(), size_t(iv.size()));
    if (m_failed)
        end();
    return m_context != nullptr;
}

// Feeds the label, then the binding's fields and the vector, ahead of the data. Their order and
// framing are part of the code: any change makes codes already stored fail to match.
bool RVCopyAuthenticator::begin(const QByteArray &macKey, const QByteArray &iv, const RVCopyBinding &binding)
{
    if (iv.isEmpty() || binding.plan.isEmpty() || binding.versionId.isEmpty() || !binding.versionDate.isValid()
        || !beginFields(macKey, kBoundCopyLabel))
        return false;
    field(binding.plan);
    // Normalized first, so "a//b/./c" and "/a/b/c" give the same code.
    field(RVFileName::encode(normalizedPath(binding.storedPath)));
    field(binding.versionId);
    // Whole seconds only; a fraction in the date doesn't affect the code.
    number(uint64_t(binding.versionDate.toSecsSinceEpoch()));
    field(iv);
    if (m_failed) {
        end();
        return false;
    }
    // Tells finish() to append the number of data bytes. Only update() counts, so the fields fed
    // above are not included.
    m_countsBytes = true;
    return true;
}

// Puts a four-byte big-endian length before the bytes, so that neighbouring fields can't run
// together: "ab", "c" and "a", "bc" feed different input.
void RVCopyAuthenticator::field(const QByteArray &bytes)
{
    const uint32_t size = uint32_t(bytes.size());
    const unsigned char length[4] = {uchar(size >> 24), uchar(size >> 16), uchar(size >> 8), uchar(size)};
    feed(length, sizeof length);
    feed(bytes.constData(), size_t(bytes.size()));
}

void RVCopyAuthenticator::number(uint64_t value)
{
    unsigned char bytes[8];
    // Fills from the last byte backwards, giving big-endian order on any machine: 258 ends in 01
    // 02.
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[i] = uchar(value);
    feed(bytes, sizeof bytes);
}

void RVCopyAuthenticator::update(const void *data, size_t size)
{
    feed(data, size);
    m_bytes += size;
}

QByteArray RVCopyAuthenticator::finish()
{
    if (!m_context)
        return {};
    // Must come before the final step, as the count is itself covered by the code.
    if (m_countsBytes)
        number(m_bytes);
    QByteArray code(CodeLength, '\0');
    size_t length = 0;
    const bool ok = !m_failed
                    && EVP_MAC_final(m_context, reinterpret_cast<unsigned char *>(code.data()), &length, size_t(code.size())) == 1
                    && length == size_t(CodeLength);
    // Closes the context on success and failure alike, so a second finish() returns an empty
    // array.
    end();
    return ok ? code : QByteArray();
}

bool RVCopyAuthenticator::matches(const QByteArray &computed, const QByteArray &stored)
{
    // The size checks keep two empty results, such as those of failed computations, from counting
    // as equal. CRYPTO_memcmp takes the same time wherever the codes differ.
    return computed.size() == CodeLength && stored.size() == CodeLength
        && CRYPTO_memcmp(computed.constData(), stored.constData(), size_t(CodeLength)) == 0;
}

// Drops empty and "." components and adds a leading "/"; ".." is kept as it is, and an empty path
// gives "/".
QString RVCopyAuthenticator::normalizedPath(const QString &path)
{
    QStringList kept;
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (component != QLatin1String("."))
            kept.append(component);
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}
