/*
 * Copies one file through FSCopyFileObject and turns a failed result into a raised exception that
 * names the source. The path-based copyFile opens the target's folder and hands over to the
 * descriptor-based one, which stores the delegate, builds the callback table and runs the engine.
 * The engine knows only plain functions and a context pointer, so the trampolines lead back to the
 * operation's methods, and these forward to the delegate or give a neutral answer. The delegate is
 * a borrowed pointer that every copy replaces, so one operation serves one copy at a time and the
 * delegate must outlive the call.
 */
#include "kit/filemanagers/RVFSFileCopyOperation.h"

#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Compared with QString::size(), which counts UTF-16 units and not encoded bytes. A name that
// passes here can still be too long once encoded, which is why raiseForResult handles
// kFSNameTooLongErr as well.
constexpr int kMaxNameLength = 255;

// The cast from void is unchecked: the context has to be the `this` that copyFile gives the
// engine. The same holds for the other trampolines.
int32_t copyProgressTrampoline(uint64_t bytes, uint64_t total, void *context)
{
    return static_cast<RVFSFileCopyOperation *>(context)->copyProgress(bytes, total);
}

void preWriteTrampoline(const void *in, uint32_t inSize, const void **out, uint32_t *outSize, void *context)
{
    static_cast<RVFSFileCopyOperation *>(context)->preWrite(in, inSize, out, outSize);
}

void sourceReadTrampoline(const void *block, uint32_t size, void *context)
{
    static_cast<RVFSFileCopyOperation *>(context)->dataRead(block, size);
}

int32_t sourceOpenedTrampoline(int fd, const struct stat &st, const std::vector<QByteArray> &names, void *context)
{
    return static_cast<RVFSFileCopyOperation *>(context)->sourceOpened(fd, st, names);
}

int32_t sourceCopiedTrampoline(int fd, const struct stat &st, void *context)
{
    return static_cast<RVFSFileCopyOperation *>(context)->sourceCopied(fd, st);
}

// "/a/b.txt" gives "b.txt", a path without a slash gives itself, and one ending in a slash gives
// an empty name.
QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// "/a/b.txt" gives "/a". "/b.txt" has its slash at 0, where left(0) would be empty, so the root is
// returned by name; a bare "b.txt" gives ".".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

std::shared_ptr<RVFSFileCopyOperation> RVFSFileCopyOperation::fileCopyOperation()
{
    return std::make_shared<RVFSFileCopyOperation>();
}

// The text for kFSFileNotFoundErr speaks of the destination folder, which fits only a failed
// folder look-up; raiseForResult deals with that code before it asks for a message here.
QString RVFSFileCopyOperation::messageForError(OSErr error)
{
    switch (error) {
    case kFSAccessDeniedErr:
        return QStringLiteral("No rights to perform transfer");
    case kFSNoSpaceErr:
        return QStringLiteral("Not enough free space for transfer");
    case kFSFileNotFoundErr:
        return QStringLiteral("Destination folder doesn't exist");
    case kFSIOErr:
        return QStringLiteral("I/O error. Device may have been removed during transfers");
    case kFSTooLargeErr:
        return QStringLiteral("The destination volume cannot hold this file or its resource fork");
    default:
        return QStringLiteral("Unable to copy file to destination - FS error");
    }
}

void RVFSFileCopyOperation::copyFile(const QString &source, const QString &target, RVCopyCallbacks *delegate)
{
    m_delegate = delegate;
    const QString folder = folderOf(target);
    // O_DIRECTORY makes the open fail with ENOTDIR when the path is not a folder. The copy then
    // works through the descriptor, so it stays in this folder even if the path is renamed
    // meanwhile.
    const int folderFd = open(RVFileName::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        const OSErr error = errno == ENOTDIR ? kFSNotAFolderErr : FSErrorFromErrno(errno);
        const QString text = QStringLiteral("Error %1 while opening the destination folder %2").arg(error).arg(folder);
        RVLOG_ERROR(text);
        QString message;
        // Codes outside these four, kFSNotAFolderErr among them, show the user an unknown error;
        // the code and the folder are still in the logged reason.
        switch (error) {
        case kFSAccessDeniedErr:
        case kFSNoSpaceErr:
        case kFSFileNotFoundErr:
        case kFSIOErr:
            message = messageForError(error);
            break;
        default:
            message = QStringLiteral("Unable to copy file to destination - unknown error");
        }
        RVException::raise_errInfo_reason(QStringLiteral("RVFSFileCopyOperationException"),
                                          RVErrorInfo::errorInfoWithPath(source, message), text);
    }
    // The inner copyFile reports failure by throwing, so the folder descriptor has to be closed on
    // both ways out.
    try {
        copyFile(AT_FDCWD, source, folderFd, lastComponent(target), delegate, std::nullopt, source);
    } catch (...) {
        close(folderFd);
        throw;
    }
    close(folderFd);
}

void RVFSFileCopyOperation::copyFile(int sourceDirFd, const QString &source, int targetFolderFd,
                                     const QString &targetName, RVCopyCallbacks *delegate,
                                     const std::optional<FSCopyOwner> &owner, const QString &errorPath,
                                     uint32_t duplicateAction)
{
    m_delegate = delegate;
    // Refused before the engine is called, so an existing target is untouched.
    if (targetName.size() > kMaxNameLength)
        RVException::raise_errInfo(QString::fromLatin1(kRVFileNameTooLargeException),
                                   RVErrorInfo::errorInfoWithPath(errorPath, QStringLiteral("Destination file name is too long")));
    const bool checks = checksSource();
    // The delegate's answers are taken once, before the copy starts; changing them during the copy
    // has no effect on this table. A null entry stands for a callback the delegate did not ask
    // for, and the two source checks are set or left out together.
    const FSCopyCallbacks callbacks{&preWriteTrampoline,
                                    &copyProgressTrampoline,
                                    passesDataThrough(),
                                    observesData() ? &sourceReadTrampoline : nullptr,
                                    checks ? &sourceOpenedTrampoline : nullptr,
                                    checks ? &sourceCopiedTrampoline : nullptr};
    const OSErr result = FSCopyFileObject(sourceDirFd, source, targetFolderFd, duplicateAction, targetName,
                                          &callbacks, this, owner);
    raiseForResult(result, errorPath);
}

void RVFSFileCopyOperation::raiseForResult(OSErr result, const QString &errorPath)
{
    if (result == kFSNoErr)
        return;
    // Tested before the logging below, so a copy stopped on request leaves no error line here.
    if (result == kFSCopyAbortedErr)
        RVException::raise_errInfo_reason(
            QString::fromLatin1(kRVCopyFailedException),
            RVErrorInfo::errorInfoWithPath(errorPath, QStringLiteral("Unable to copy file to destination - operation aborted")),
            QStringLiteral("The copy was stopped by its progress callback"));
    const QString reason = QStringLiteral("The copy failed with error code %1").arg(result);
    RVLOG_ERROR(QStringLiteral("Copy of %1 failed: %2").arg(errorPath, reason));
    if (result == kFSNameTooLongErr)
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVFileNameTooLargeException),
                                          RVErrorInfo::errorInfoWithPath(errorPath, QStringLiteral("Destination file name is too long")),
                                          reason);
    // A source that vanished before or during the copy. The missing-folder case is reported
    // by the folder look-up before the copy starts.
    if (result == kFSFileNotFoundErr)
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVSourceFileDoesntExistException),
                                          RVErrorInfo::errorInfoWithPath(errorPath, QStringLiteral("Source file doesn't exist")),
                                          reason);
    // What is left gets its text from messageForError: kFSNoSpaceErr, for example, tells the user
    // about free space, while the number goes into the reason.
    RVException::raise_errInfo_reason(QString::fromLatin1(kRVCopyFailedException),
                                      RVErrorInfo::errorInfoWithPath(errorPath, messageForError(result)), reason);
}

int32_t RVFSFileCopyOperation::copyProgress(uint64_t bytes, uint64_t bytesTotal)
{
    return m_delegate ? m_delegate->copyProgress(bytes, bytesTotal) : 0;
}

// Both outputs must be set on each call. Without a delegate they name the input block itself, so
// 4096 bytes in are the same 4096 bytes out, with nothing copied.
void RVFSFileCopyOperation::preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr)
{
    if (m_delegate) {
        m_delegate->preWrite(buffer, inSize, outBufferPtr, outSizePtr);
        return;
    }
    *outBufferPtr = buffer;
    *outSizePtr = inSize;
}

bool RVFSFileCopyOperation::passesDataThrough() const
{
    // True without a delegate, in step with preWrite, which then returns the block unchanged.
    return !m_delegate || m_delegate->passesDataThrough();
}

bool RVFSFileCopyOperation::observesData() const
{
    // False without a delegate, so copyFile leaves the read callback null.
    return m_delegate && m_delegate->observesData();
}

void RVFSFileCopyOperation::dataRead(const void *buffer, uint32_t size)
{
    if (m_delegate)
        m_delegate->dataRead(buffer, size);
}

bool RVFSFileCopyOperation::checksSource() const
{
    // A true answer makes copyFile install both sourceOpened and sourceCopied, so a delegate that
    // returns it has to be ready for either call.
    return m_delegate && m_delegate->checksSource();
}

int32_t RVFSFileCopyOperation::sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames)
{
    return m_delegate ? m_delegate->sourceOpened(fd, st, attributeNames) : 0;
}

int32_t RVFSFileCopyOperation::sourceCopied(int fd, const struct stat &st)
{
    return m_delegate ? m_delegate->sourceCopied(fd, st) : 0;
}
