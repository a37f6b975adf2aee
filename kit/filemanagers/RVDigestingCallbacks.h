#pragma once
// The delegate of a download made only to learn the digest of a stored file's data
// (RVContentDigest): it is shown every block of the data as it arrives, in order, and changes
// nothing. The download may write the bytes anywhere (/dev/null): only the digest is kept.

#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/RVCopyCallbacks.h"

class RVDigestingCallbacks : public RVCopyCallbacks {
public:
    int32_t copyProgress(uint64_t, uint64_t) override { return 0; }
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override
    {
        *outBufferPtr = buffer;
        *outSizePtr = inSize;
    }
    bool passesDataThrough() const override { return true; }
    bool observesData() const override { return true; }
    void dataRead(const void *buffer, uint32_t size) override { m_digest.update(buffer, size); }

    // The bytes shown so far and their digest.
    uint64_t bytes() const { return m_digest.bytes(); }
    QByteArray digest() const { return m_digest.digest(); }

private:
    RVContentDigest m_digest;
};
