#pragma once
// The delegate of a transfer: sees each block before it is written and hears the progress
// after it. Both are called on the thread that called the transfer.

#include <QByteArray>

#include <cstdint>
#include <sys/stat.h>
#include <vector>

class RVCopyCallbacks {
public:
    virtual ~RVCopyCallbacks() = default;

    // Bytes written so far (cumulative for this transfer) and the total expected. 0 lets the
    // transfer go on; exactly -1 stops it.
    virtual int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) = 0;

    // Must always store an output block and length: the input unchanged when there is
    // nothing to do, or a block of its own (valid until the next call or the end of the
    // transfer) of the same length for the stream cipher.
    virtual void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) = 0;

    // True when preWrite always hands the block back unchanged (a plan without encryption):
    // the copy may then move the bytes without calling it.
    virtual bool passesDataThrough() const { return false; }

    // True when the delegate wants to see the data as read from its source (dataRead), every
    // byte once and in order, before preWrite: a copy on a mounted volume passes it through the
    // process once (or reads it back beside the kernel's copy), an FTP or online-disk transfer
    // shows each block as it goes up or comes down. Transfers of other kinds (photo sites) may
    // never call dataRead.
    virtual bool observesData() const { return false; }
    virtual void dataRead(const void *buffer, uint32_t size) { (void)buffer, (void)size; }

    // True when the delegate wants to look at the source through the copy's own descriptor:
    // once open (sourceOpened, with its state and the names of its user extended attributes)
    // and once read in full, before the copy takes its name (sourceCopied, with its state as it
    // is then). Exactly -1 from
    // either stops the copy. Transfers that do not read a local file through a descriptor
    // never call them.
    virtual bool checksSource() const { return false; }
    virtual int32_t sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames)
    {
        (void)fd, (void)st, (void)attributeNames;
        return 0;
    }
    virtual int32_t sourceCopied(int fd, const struct stat &st)
    {
        (void)fd, (void)st;
        return 0;
    }
};
