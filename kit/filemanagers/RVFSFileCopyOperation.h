#pragma once
// One file copy with the copy engine, reported the way transfers report: by raising an
// RVException whose error record names the source file and says what went wrong.

#include "kit/filemanagers/FSCopyFileObject.h"
#include "kit/filemanagers/RVCopyCallbacks.h"

#include <QString>

#include <memory>
#include <optional>

class RVFSFileCopyOperation : public RVCopyCallbacks {
public:
    RVFSFileCopyOperation() = default;

    static std::shared_ptr<RVFSFileCopyOperation> fileCopyOperation();

    // Copies the file at the absolute path `source` to the absolute path `target`, replacing
    // a file of that name only once the copy is complete. Raises on failure.
    void copyFile(const QString &source, const QString &target, RVCopyCallbacks *delegate);

    // The same between open folders: `source` relative to `sourceDirFd` (or absolute with
    // AT_FDCWD), the copy named `targetName` in `targetFolderFd`. `owner` sets the copy's
    // owner; `errorPath` is the path named in error records. `duplicateAction` tells what
    // becomes of a file already named `targetName` (kFSDuplicateKeep: the copy fails instead).
    void copyFile(int sourceDirFd, const QString &source, int targetFolderFd, const QString &targetName,
                  RVCopyCallbacks *delegate, const std::optional<FSCopyOwner> &owner, const QString &errorPath,
                  uint32_t duplicateAction = kFSDuplicateReplace);

    // Forward to the delegate (0 and pass-through without one).
    int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) override;
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override;
    bool passesDataThrough() const override;
    bool observesData() const override;
    void dataRead(const void *buffer, uint32_t size) override;
    bool checksSource() const override;
    int32_t sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames) override;
    int32_t sourceCopied(int fd, const struct stat &st) override;

    // The user-readable message of an engine result code.
    static QString messageForError(OSErr error);

private:
    void raiseForResult(OSErr result, const QString &errorPath);

    RVCopyCallbacks *m_delegate = nullptr;
};
