/*
 * Signs an account in to a photo web service and posts photos to it, one file per request.
 * connect() trades the stored e-mail and password for a ticket, and upload() sends that ticket
 * along with the file, so a connect() must have succeeded first. Credentials, album, ticket and
 * last sign-in failure sit behind `m_lock`, which is taken for short reads and writes and is not
 * held while a request runs. Sign-in problems come back as false plus a reason from
 * lastSignInFailure(), while upload and download problems are raised as exceptions.
 */
#include "kit/filemanagers/RVShutterflyFileManager.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QList<QByteArray> replyLines(const QByteArray &reply)
{
    // "Result=OK\r\nx" becomes "Result=OK" and "x". A reply that ends in a line feed yields one
    // empty line at the end, which matches no key.
    QList<QByteArray> lines = reply.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// Starts from the options shared by the photo services and replaces just the user agent; the
// ticket request and the upload both build on this.
RVHTTPTransfer::Options shutterflyOptions()
{
    RVHTTPTransfer::Options options = RVPhotoServicesSettings::requestOptions();
    options.userAgent = QLatin1String(RVShutterflyUserAgent);
    return options;
}

} // namespace

// Defines a getter and a setter that each lock for a single access. The getter returns a copy, so
// the caller holds no reference into the object. `m_lock` is not recursive: calling one of these
// with the lock held would deadlock.
#define RV_LOCKED_FIELD(getter, setter, member)                                                                      \
    QString RVShutterflyFileManager::getter() const                                                                   \
    {                                                                                                                 \
        std::lock_guard lock(m_lock);                                                                                 \
        return member;                                                                                                \
    }                                                                                                                 \
    void RVShutterflyFileManager::setter(const QString &value)                                                        \
    {                                                                                                                 \
        std::lock_guard lock(m_lock);                                                                                 \
        member = value;                                                                                               \
    }

RV_LOCKED_FIELD(email, setEmail, m_email)
RV_LOCKED_FIELD(password, setPassword, m_password)
RV_LOCKED_FIELD(albumName, setAlbumName, m_albumName)

QString RVShutterflyFileManager::ticket() const
{
    std::lock_guard lock(m_lock);
    return m_ticket;
}

QString RVShutterflyFileManager::ticketFromReply(const QByteArray &reply)
{
    const QList<QByteArray> lines = replyLines(reply);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("Result"))
            continue;
        if (lines[i].mid(7) != "OK" || i + 2 >= lines.size() || lines[i + 2].size() <= 7)
            return QString();
        return QString::fromUtf8(lines[i + 2].mid(7));
    }
    return QString();
}

RVShutterflyFileManager::UploadReply RVShutterflyFileManager::parseHTTPRequestResponse(const QByteArray &reply)
{
    // Fields whose key is absent stay null, and a key that appears twice keeps its last value.
    // Unknown lines are skipped.
    UploadReply out;
    for (const QByteArray &line : replyLines(reply)) {
        if (line.startsWith("ErrCode="))
            out.errCode = QString::fromUtf8(line.mid(8));
        else if (line.startsWith("ErrMsg="))
            out.errMsg = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("Success="))
            out.success = QString::fromUtf8(line.mid(8));
        else if (line.startsWith("Failed="))
            out.failed = QString::fromUtf8(line.mid(7));
    }
    return out;
}

bool RVShutterflyFileManager::connect()
{
    // Copied through the locking getters before the lock is taken below, so the request works on
    // one set of values even if a setter runs meanwhile.
    const QString user = email();
    const QString secret = password();
    {
        // The old ticket goes before anything can fail, so after a failed attempt isConnected()
        // answers false instead of reporting an earlier sign-in.
        std::lock_guard lock(m_lock);
        m_ticket.clear();
        m_lastFailure = SignInFailure::None;
    }
    // Records the reason and gives the false that connect() returns. It takes the lock itself, so
    // it must be called without it.
    const auto failed = [this](SignInFailure why) {
        std::lock_guard lock(m_lock);
        m_lastFailure = why;
        return false;
    };
    const QString base = RVPhotoServicesSettings::baseURL(RVPhotoServicesSettings::shutterflyUploadHost());
    const QString partner = RVPhotoServicesSettings::shutterflyPartnerID();
    // Missing settings count as Unreachable, not Refused: no request was made, so nothing is known
    // about the account's password.
    if (base.isNull() || partner.isEmpty()) {
        RVLOG_INFO(QStringLiteral("No ticket asked from the photo service: %1").arg(RVPhotoServicesSettings::kNotConfigured));
        return failed(SignInFailure::Unreachable);
    }
    QList<std::pair<QString, QString>> fields;
    // Tests for null, not for empty: an e-mail that was set to an empty string is still sent, one
    // that was never set is left out.
    if (!user.isNull())
        fields.append({QStringLiteral("username"), user});
    if (!secret.isNull())
        fields.append({QStringLiteral("password"), secret});
    fields.append({QStringLiteral("partnerid"), partner});
    fields.append({QStringLiteral("partnersubid"), QLatin1String(RVShutterflyPartnerSubID)});
    // Posted in the body, never put in the address: addresses end up in server and proxy logs.
    const auto reply = RVHTTPTransfer::postForm(base + QStringLiteral("/GetAuthenticationTicket"),
                                                RVHTTPTransfer::queryString(fields), shutterflyOptions());
    if (!reply.transferred || reply.status != 200) {
        RVLOG_INFO(QStringLiteral("No ticket from the photo service: %1")
                       .arg(reply.transferred ? QStringLiteral("HTTP status %1").arg(reply.status) : reply.error));
        return failed(SignInFailure::Unreachable);
    }
    const QString granted = ticketFromReply(reply.body);
    if (granted.isEmpty()) {
        // The service answered and did not sign the account in: its e-mail or password is wrong.
        bool refused = false;
        // Tells a refusal from an odd reply by the first "Result=" line. Any value but OK means
        // Refused; "Result=OK" without a usable ticket, or no such line at all, ends as
        // Unreachable, so the user is not told that the password is wrong.
        for (const QByteArray &line : replyLines(reply.body))
            if (line.startsWith("Result=")) {
                refused = line != "Result=OK";
                break;
            }
        RVLOG_INFO(refused ? QStringLiteral("The photo service refused the account's sign-in")
                           : QStringLiteral("The photo service granted no ticket"));
        return failed(refused ? SignInFailure::Refused : SignInFailure::Unreachable);
    }
    std::lock_guard lock(m_lock);
    m_ticket = granted;
    return true;
}

RVShutterflyFileManager::SignInFailure RVShutterflyFileManager::lastSignInFailure() const
{
    // None after a successful connect(), but also before the first one and while one is still
    // running.
    std::lock_guard lock(m_lock);
    return m_lastFailure;
}

void RVShutterflyFileManager::disconnect()
{
    // Forgets the ticket locally and sends nothing to the service. The last failure reason is
    // kept.
    std::lock_guard lock(m_lock);
    m_ticket.clear();
}

bool RVShutterflyFileManager::isConnected() const
{
    // Tells that a ticket is held, not that the service would still accept it.
    std::lock_guard lock(m_lock);
    return !m_ticket.isEmpty();
}

void RVShutterflyFileManager::download(const QString &localPath, const QString &, RVCopyCallbacks *)
{
    RVException::raise_errInfo_reason(QLatin1String(RVShutterflyFileManagerException),
                                      RVErrorInfo::errorInfoWithPath(localPath, QStringLiteral("Unable to restore file - photos cannot be downloaded from this service")),
                                      QStringLiteral("Photos cannot be downloaded from the photo service"));
}

void RVShutterflyFileManager::raiseUploadFailure(const QString &path, const QString &why) const
{
    // The detailed reason goes to the log alone; the exception carries a general text. This method
    // does not return, and upload() relies on that: its checks call it without a return of their
    // own.
    RVLOG_ERROR(QStringLiteral("File %1 failed to be uploded to Shutterfly. Error message: %2").arg(path, why));
    RVException::raise_errInfo_reason(QLatin1String(RVShutterflyFileManagerException),
                                      RVErrorInfo::errorInfoWithPath(path, QStringLiteral("Unable to upload file to Shutterfly")),
                                      QStringLiteral("Unable to upload file to Shutterfly"));
}

void RVShutterflyFileManager::upload(const QString &path, const QString &, RVCopyCallbacks *delegate)
{
    const QString base = RVPhotoServicesSettings::baseURL(RVPhotoServicesSettings::shutterflyUploadHost());
    const QString partner = RVPhotoServicesSettings::shutterflyPartnerID();
    if (base.isNull() || partner.isEmpty())
        raiseUploadFailure(path, RVPhotoServicesSettings::kNotConfigured);
    // One copy serves the whole post, so a disconnect() on another thread does not change a
    // request already being built.
    const QString currentTicket = ticket();
    if (currentTicket.isEmpty())
        raiseUploadFailure(path, QStringLiteral("not signed in (no ticket)"));
    const QByteArray local = RVFileName::encode(path);
    // Opened through RVSourceReader so that an opener installed on this thread applies. O_NOFOLLOW
    // refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from hanging on
    // a FIFO that has no writer.
    RVFileDescriptor fd(RVSourceReader::open(
        [&] { return ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is sent even if the path is replaced in between.
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        raiseUploadFailure(path, QStringLiteral("the file cannot be read"));
    const uint64_t size = uint64_t(st.st_size);
    const QString name = QFileInfo(path).fileName();
    QList<RVHTTPTransfer::Part> parts{{QStringLiteral("ProtocolVersion"), "1"},
                                      {QStringLiteral("AuthenticationID"), currentTicket.toUtf8()},
                                      {QStringLiteral("PartnerID"), partner.toUtf8()},
                                      {QStringLiteral("PartnerSubID"), RVShutterflyPartnerSubID}};
    const QString album = albumName();
    if (!album.isEmpty())
        parts.append({QStringLiteral("Image.AlbumName"), album.toUtf8()});
    if (!name.isEmpty())
        parts.append({QStringLiteral("Image.Title"), name.toUtf8()});
    // The part holds a descriptor number instead of the bytes, so `fd` has to stay open until
    // postMultipart() returns.
    RVHTTPTransfer::Part file;
    file.name = QStringLiteral("Image.Data");
    file.fd = fd.get();
    file.fileSize = size;
    file.fileName = name;
    file.contentType = QStringLiteral("image/pjpeg");
    parts.append(file);
    RVHTTPTransfer::Options options = shutterflyOptions();
    options.totalTimeoutSeconds = 0;
    const auto reply = RVHTTPTransfer::postMultipart(base + QStringLiteral("/UploadImage"), parts, options,
                                                     [&](uint64_t sent, uint64_t total) -> int {
                                                         if (!delegate)
                                                             return 0;
                                                         // The post also carries the form fields, so its
                                                         // total exceeds the file size; progress is scaled
                                                         // back to the file. With a size of 1000, a total of
                                                         // 1050 and 525 sent, 500 is reported. A total of 0
                                                         // is answered with 0 to avoid the division.
                                                         const uint64_t done = total == 0 ? 0 : uint64_t(double(sent) / double(total) * double(size));
                                                         // The delegate asks for a stop with -1, which
                                                         // becomes the non-zero answer that ends the post.
                                                         return delegate->copyProgress(done, size) == -1 ? 1 : 0;
                                                     });
    // The aborted case is tested first so that a stop asked for by the delegate is logged as one
    // and not as a transfer error.
    if (!reply.transferred || reply.status != 200)
        raiseUploadFailure(path, reply.aborted ? QStringLiteral("stopped")
                                 : reply.transferred ? QStringLiteral("HTTP status %1").arg(reply.status)
                                                     : reply.error);
    // HTTP status 200 does not prove that the photo was taken: the body must also say "Success=1".
    // A reply without that line leaves the field null and counts as a failure.
    const UploadReply parsed = parseHTTPRequestResponse(reply.body);
    if (parsed.success != QLatin1String("1"))
        raiseUploadFailure(path, parsed.errMsg.isEmpty() ? QStringLiteral("none") : parsed.errMsg);
}
