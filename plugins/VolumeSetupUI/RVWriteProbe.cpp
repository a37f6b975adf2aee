/*
 * Tests whether a folder can really be written and read by making a small file there, syncing it,
 * reading it back and removing it. All steps work relative to one open directory descriptor, so
 * they stay in the same folder even if its path comes to lead elsewhere. The test result and the
 * outcome of the removal are reported separately: a probe file left behind does not turn a passed
 * test into a failed one.
 */
#include "RVWriteProbe.h"

#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileIO.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProbeBytes[] = "Ravlo write test\n";

} // namespace

RVWriteProbe::Outcome RVWriteProbe::run(const QString &folder)
{
    Outcome outcome;
    RVFileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        outcome.error = errno;
        return outcome;
    }
    // A new name, made exclusively: an existing entry of that name (a file, a link, anything)
    // makes the next name be tried, never opened.
    QByteArray name;
    RVFileDescriptor file;
    // Only a name that is already taken leads to another try, up to 64; any other error ends the
    // probe at once.
    for (int attempt = 0; attempt < 64 && file.get() < 0; ++attempt) {
        name = QByteArray(kProbePrefix) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        file.reset(::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (file.get() < 0 && errno != EEXIST) {
            outcome.error = errno;
            return outcome;
        }
    }
    if (file.get() < 0) {
        outcome.error = EEXIST;
        return outcome;
    }
    outcome.probePath = folder + QLatin1Char('/') + QFile::decodeName(name);
    struct stat created {};
    // Device and inode are noted now, so that the removal can tell this file from another one put
    // under its name.
    const bool identified = ::fstat(file.get(), &created) == 0;
    // Leaves out the terminating zero: the text is 17 bytes, the array 18.
    const size_t length = sizeof(kProbeBytes) - 1;
    // Without the sync, an error in storing the data could surface only after the write had seemed
    // to succeed.
    if (!RVFileIO::writeAll(file.get(), kProbeBytes, length) || ::fsync(file.get()) != 0) {
        outcome.error = errno;
        outcome.result = Result::CannotWrite;
    } else {
        // Closed and opened again by name, so that permission to read is tested apart from
        // permission to write.
        file.reset();
        file.reset(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        char back[sizeof(kProbeBytes)] = {};
        ssize_t got = -1;
        if (file.get() >= 0) {
            do
                got = ::read(file.get(), back, length);
            while (got < 0 && errno == EINTR);
        }
        if (file.get() < 0 || got < 0) {
            outcome.error = errno;
            outcome.result = Result::CannotRead;
        } else if (size_t(got) != length || std::memcmp(back, kProbeBytes, length) != 0) {
            outcome.error = EIO;
            outcome.result = Result::CannotRead;
        } else {
            outcome.result = Result::Ok;
        }
    }
    file.reset();
    // Remove the probe only while the name still leads to the file made above.
    struct stat now {};
    if (!identified) {
        // Without the noted identity the file cannot be recognised, so it is left in place.
        outcome.removeError = ESTALE;
        return outcome;
    }
    if (::fstatat(dir.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome.removeError = errno;
        return outcome;
    }
    // Both are compared because an inode number is unique only within its device.
    if (now.st_dev != created.st_dev || now.st_ino != created.st_ino) {
        outcome.removeError = ESTALE;
        return outcome;
    }
    if (::unlinkat(dir.get(), name.constData(), 0) == 0)
        outcome.removed = true;
    else
        outcome.removeError = errno;
    return outcome;
}
