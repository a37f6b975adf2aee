#pragma once
// The block-copy engine behind every transfer to and from a mounted destination.
//
// One file is copied with its data, its resource fork (the extended attribute
// "user.com.apple.ResourceFork"), its Finder information and other user extended
// attributes, its mode, times and owner. Data and then resource fork pass block by block
// through a caller-supplied transform (the daemon encrypts or decrypts there) as one stream,
// and a progress report after each block may stop the copy.
//
// The copy is written to an unnamed file in the target folder (or, where the file system
// cannot make one, to a fresh temporary name created exclusively, links never followed) and
// takes the target name only once it is complete, so the previous file of that name stays
// untouched until then; on any failure the temporary file is gone.

#include <QString>

#include <QByteArray>

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

using OSErr = int16_t;

// Result codes of the engine. Operating-system errors are mapped onto these (FSErrorFromErrno).
inline constexpr OSErr kFSNoErr = 0;
inline constexpr OSErr kFSGenericErr = -1;             // an error with no better code
inline constexpr OSErr kFSIOErr = -36;                 // I/O error, device gone
inline constexpr OSErr kFSNameTooLongErr = -37;        // a name the file system refuses as too long
inline constexpr OSErr kFSFileNotFoundErr = -43;       // source or folder missing
inline constexpr OSErr kFSDuplicateNameErr = -48;      // target exists and must not be replaced
inline constexpr OSErr kFSParamErr = -50;              // bad argument
inline constexpr OSErr kFSNotAFileErr = -1302;         // source (or target) is a folder or special file
inline constexpr OSErr kFSNotAFolderErr = -1407;       // a folder was expected
inline constexpr OSErr kFSNoSpaceErr = -1429;          // volume full or quota exceeded
inline constexpr OSErr kFSTooLargeErr = -1430;         // the volume cannot hold the file or its resource fork
inline constexpr OSErr kFSAccessDeniedErr = -5000;     // no rights, or read-only volume
inline constexpr OSErr kFSCopyAbortedErr = -15000;     // the progress report asked to stop

// Block transform: must always store an output block and its length (the input itself when
// it has nothing to do). The output block stays owned by the transform.
using FSCopyPreWriteProc = void (*)(const void *inBuffer, uint32_t inSize, const void **outBuffer,
                                    uint32_t *outSize, void *context);
// Progress after each block: bytes written so far and total bytes (data plus resource fork).
// Exactly -1 stops the copy.
using FSCopyProgressProc = int32_t (*)(uint64_t bytesWritten, uint64_t bytesTotal, void *context);

// Each block of the data fork as read from the source, before the transform.
using FSCopySourceReadProc = void (*)(const void *block, uint32_t size, void *context);

// The source once open (its descriptor, its state and the names of its user extended
// attributes), before anything is written. Non-zero stops the copy (kFSCopyAbortedErr).
using FSCopySourceOpenedProc = int32_t (*)(int sourceFd, const struct stat &st, const std::vector<QByteArray> &attributeNames,
                                           void *context);
// The source once its bytes are all read, before the copy takes its name, with its state as it
// is then (taken through the descriptor): the caller may look at it once more. Non-zero stops
// the copy (kFSCopyAbortedErr).
using FSCopySourceCopiedProc = int32_t (*)(int sourceFd, const struct stat &st, void *context);

struct FSCopyCallbacks {
    FSCopyPreWriteProc preWrite = nullptr;
    FSCopyProgressProc progress = nullptr;
    // True when the transform hands every block back unchanged: the engine then lets the
    // kernel move the bytes without calling it. Progress is still reported block by block.
    bool passThrough = false;
    // When set, each block of the data fork is shown here, in order: read back from the source
    // behind the kernel's copy where the kernel moves the data (on another thread for a large
    // file), else as it passes through the process. A sparse copy, which copies only its data
    // runs, shows its holes as the zeros they read as.
    FSCopySourceReadProc sourceRead = nullptr;
    FSCopySourceOpenedProc sourceOpened = nullptr;
    FSCopySourceCopiedProc sourceCopied = nullptr;
};

// Duplicate actions.
inline constexpr uint32_t kFSDuplicateReplace = 1;   // replace an existing file of the target name
inline constexpr uint32_t kFSDuplicateKeep = 0;      // fail with kFSDuplicateNameErr instead

struct FSCopyOwner {
    uid_t uid;
    gid_t gid;
};

// Copies the file `source` (relative to `sourceDirFd`, or absolute with AT_FDCWD; a final
// symbolic link is copied as a link, never followed) into the folder `destinationFolderFd`
// under `newName` (null: the source's own name). `owner` gives the copy's owner and group;
// without it the source's are used. Ownership changes the file system refuses are ignored.
OSErr FSCopyFileObject(int sourceDirFd, const QString &source, int destinationFolderFd,
                       uint32_t duplicateAction, const QString &newName,
                       const FSCopyCallbacks *callbacks, void *context,
                       const std::optional<FSCopyOwner> &owner = std::nullopt);

// The same with an absolute destination folder path.
OSErr FSCopyFileObject(const QString &source, const QString &destinationFolder,
                       uint32_t duplicateAction, const QString &newName,
                       const FSCopyCallbacks *callbacks, void *context,
                       const std::optional<FSCopyOwner> &owner = std::nullopt);

// Deletes the item `name` in `dirFd` (a file, or a folder with everything in it), never
// following a symbolic link. An absolute `name` with AT_FDCWD names the item directly.
OSErr FSDeleteObjects(int dirFd, const QString &name);

// Engine code for an errno value.
OSErr FSErrorFromErrno(int error);

// Size of the blocks the engine moves at once through the transform, and by the kernel when
// the transform passes blocks through (progress is reported after each).
inline constexpr uint32_t kFSCopyBlockSize = 1024 * 1024;
inline constexpr uint32_t kFSKernelCopyBlockSize = 8 * 1024 * 1024;

// Prefix of the engine's temporary files (the rest of the name is random).
inline constexpr char kFSCopyTemporaryPrefix[] = ".rvcopy-";
