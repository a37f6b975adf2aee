/*
 * Wraps the streaming XXH3 state: construction or reset() starts a digest, update() adds bytes in
 * pieces of any size, and digest() reads the result without ending the stream.
 */
#include "kit/Utils/RVContentDigest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

struct RVContentDigest::State {
    XXH3_state_t xxh;
};

RVContentDigest::RVContentDigest() : m_state(std::make_unique<State>())
{
    reset();
}

// Defined here because unique_ptr needs the complete State to delete it.
RVContentDigest::~RVContentDigest() = default;

void RVContentDigest::reset()
{
    XXH3_128bits_reset(&m_state->xxh);
    m_bytes = 0;
}

void RVContentDigest::update(const void *data, size_t size)
{
    if (size == 0)
        return;
    XXH3_128bits_update(&m_state->xxh, data, size);
    m_bytes += size;
}

QByteArray RVContentDigest::digest() const
{
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so stored digests compare equal between machines
    // of different endianness.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&m_state->xxh));
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), Length);
}

QByteArray RVContentDigest::of(const QByteArray &data)
{
    RVContentDigest digest;
    digest.update(data.constData(), size_t(data.size()));
    return digest.digest();
}
