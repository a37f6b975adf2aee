/*
 * Writes, removes and looks up autostart entries relative to an open folder descriptor, so the
 * folder that was opened is the one worked in, even if its path is changed meanwhile. add() first
 * checks the program, then builds the content, opens the folder, compares with an entry already
 * there and only then writes. A Result starts as Failed, so an early return needs to set nothing
 * but the error. File names are made only from identifiers that validId() has passed, which add()
 * gets through entryContent().
 */
#include "platform/loginitems/RVLoginItems.h"

#include "platform/files/RVNoFollowPath.h"
#include "platform/files/RVTrustedPath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVLoginItems {

namespace {

QByteArray entryFileName(const QString &id) { return id.toUtf8() + ".desktop"; }

// The identifier becomes a file name, so it may hold only ASCII letters, digits, ".", "-" and "_":
// no slash can lead out of the folder, and the ban on a leading dot rules out ".." and hidden
// files. 200 characters plus ".desktop" make 208 bytes, below the usual limit of 255 for a name.
bool validId(const QString &id)
{
    if (id.isEmpty() || id.size() > 200)
        return false;
    for (const QChar c : id) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-')
            && c != QLatin1Char('_'))
            return false;
    }
    return !id.startsWith(QLatin1Char('.'));
}

// An entry is read line by line: a newline in the name or the path would let the rest of it stand
// as a key of its own.
bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A value of Exec=: the program in double quotes, "%" doubled (field codes). Characters that
// would need escaping inside the quotes are refused by entryContent().
QString quotedExec(const QString &program)
{
    // For example /opt/a%b becomes "/opt/a%%b", quotes included; a single "%b" would be read as a
    // field code.
    QString quoted = program;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool needsEscaping(const QString &program)
{
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

} // namespace

QString autostartFolder(const QString &machineRoot)
{
    QString root = machineRoot;
    // Both "/" and an empty root give "/etc/xdg/autostart", without a doubled slash.
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QStringLiteral("/etc/xdg/autostart");
}

QByteArray entryContent(const QString &id, const QString &name, const QString &program)
{
    if (!program.startsWith(QLatin1Char('/')) || hasControlCharacters(program) || needsEscaping(program) || hasControlCharacters(name)
        || !validId(id))
        return QByteArray();
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + name + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + quotedExec(program) + QLatin1Char('\n');
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    text += QStringLiteral("X-Ravlo-AgentId=") + id + QLatin1Char('\n');
    return text.toUtf8();
}

Result add(const QString &folder, const QString &id, const QString &name, const QString &program)
{
    Result result;
    struct stat st {};
    const QByteArray programPath = program.toLocal8Bit();
    // stat() follows links, so a link to an executable passes here; a folder, which may also have
    // execute bits, is stopped by S_ISREG.
    if (::stat(programPath.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(programPath.constData(), X_OK) != 0) {
        result.error = program + QStringLiteral(" is not an executable file");
        return result;
    }
    // Every user's session will run it: no one but root may be able to change it.
    if (!RVTrustedPath::isTrusted(program, &result.error))
        return result;
    const QByteArray content = entryContent(id, name, program);
    if (content.isEmpty()) {
        result.error = QStringLiteral("cannot write an autostart entry for ") + program;
        return result;
    }
    RVNoFollowPath::Options options;
    options.create = true;
    RVFileDescriptor dir = RVNoFollowPath::openFolder(folder, options, &result.error);
    if (!dir.valid())
        return result;
    const QByteArray fileName = entryFileName(id);
    // An identical entry is kept as it is.
    const int fd = ::openat(dir.get(), fileName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // O_NONBLOCK keeps the open from hanging on a FIFO at this name, which S_ISREG then turns
    // down. When nothing could be opened, a link included, the decision is left to the write
    // below.
    if (fd >= 0) {
        QFile existing;
        struct stat est {};
        // The size is compared first, so a file of another length is never read. Once QFile has
        // opened the descriptor it also closes it; the else branch closes it in the other cases.
        if (::fstat(fd, &est) == 0 && S_ISREG(est.st_mode) && est.st_size == content.size()
            && existing.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            // Asking for one byte more than expected makes a file that has grown since fstat()
            // compare as different.
            if (existing.read(content.size() + 1) == content) {
                result.status = Status::AlreadyThere;
                return result;
            }
        } else {
            ::close(fd);
        }
    }
    // Mode 0644, because the sessions of all users have to read the entry.
    if (!RVNoFollowPath::writeFileAtomically(dir.get(), fileName, content, 0644, true, &result.error))
        return result;
    result.status = Status::Added;
    return result;
}

Result remove(const QString &folder, const QString &id)
{
    Result result;
    if (!validId(id)) {
        result.error = QStringLiteral("refused identifier");
        return result;
    }
    RVFileDescriptor dir = RVNoFollowPath::openFolder(folder, &result.error);
    if (!dir.valid()) {
        // A folder that does not exist holds no entry, so that is Missing and not an error. Any
        // other reason, such as a folder that may not be entered, stays Failed with the text from
        // openFolder().
        if (::access(folder.toLocal8Bit().constData(), F_OK) != 0 && errno == ENOENT) {
            result.status = Status::Missing;
            result.error.clear();
        }
        return result;
    }
    switch (RVNoFollowPath::removeFile(dir.get(), entryFileName(id), &result.error)) {
    case RVNoFollowPath::RemoveResult::Removed:
        result.status = Status::Removed;
        break;
    case RVNoFollowPath::RemoveResult::Missing:
        result.status = Status::Missing;
        break;
    // The status is still Failed from the start, and removeFile() was handed the error to fill in.
    case RVNoFollowPath::RemoveResult::Failed:
        break;
    }
    return result;
}

bool exists(const QString &folder, const QString &id)
{
    if (!validId(id))
        return false;
    RVFileDescriptor dir = RVNoFollowPath::openFolder(folder);
    struct stat st {};
    // The link itself is looked at, not its target, so a link at the entry's name does not count
    // as an entry.
    return dir.valid() && ::fstatat(dir.get(), entryFileName(id).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode);
}

} // namespace RVLoginItems
