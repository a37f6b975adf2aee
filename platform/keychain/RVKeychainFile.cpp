/*
 * Keeps a list of items in one file, as a property list encrypted with AES-256-GCM under a key
 * derived from the store password. save builds the list, seals it and swaps the finished file in
 * by rename; load checks the file, reads it, opens the seal and parses the result. moveAside gives
 * the present file another name, so that a new one can be saved in its place. Failing system calls
 * leave their errno in m_errorCode, while buffers with the key or the plain list are held in
 * Wiped.
 */
#include "platform/keychain/RVKeychainFile.h"

#include "platform/files/RVFileIO.h"

#include "platform/plist/PropertyList.h"
#include "platform/values/PlistValue.h"
#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "RVKC";
constexpr int kMagicSize = 4;
constexpr char kFormat = 1;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// 4 + 1 + 12 + 16 = 33 bytes: the magic at 0, the format at 4, the nonce at 5, the tag at 17 and
// the encrypted body from 33 on. seal and open both depend on this order.
constexpr int kHeaderSize = kMagicSize + 1 + kNonceSize + kTagSize;
// load refuses anything larger before it allocates the buffer.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Wipes a buffer that held secrets when it goes away.
struct Wiped {
    QByteArray bytes;
    ~Wiped()
    {
        // OPENSSL_cleanse is not optimised away as a plain memset could be. data() detaches a
        // shared QByteArray, so the wipe reaches the secret only while this is the sole reference
        // to it.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// SHA-256 yields the 32 bytes that AES-256 needs as a key. An empty result means that the digest
// failed, and both callers test for it.
QByteArray keyFor(const QByteArray &password)
{
    QByteArray key(32, '\0');
    unsigned int size = 0;
    if (EVP_Digest(password.constData(), size_t(password.size()), reinterpret_cast<unsigned char *>(key.data()), &size,
                   EVP_sha256(), nullptr) != 1 || size != 32)
        return {};
    return key;
}

bool seal(const QByteArray &password, const QByteArray &plain, QByteArray &out)
{
    Wiped key{keyFor(password)};
    // A new random nonce for each call, since GCM loses its protection when a nonce is used twice
    // with the same key. It is not secret and is stored in the header.
    unsigned char nonce[kNonceSize];
    if (key.bytes.isEmpty() || RAND_bytes(nonce, kNonceSize) != 1)
        return false;
    Cipher ctx(EVP_CIPHER_CTX_new());
    QByteArray cipherText(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    unsigned char tag[kTagSize];
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
    // because the length has to be known before the nonce is read. The tag exists only after the
    // final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.bytes.constData()), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(cipherText.data()), &n,
                             reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(cipherText.data()) + n, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return false;
    // GCM output is as long as its input, so this cuts off the 16 spare bytes.
    cipherText.truncate(n + tail);
    out = QByteArray(kMagic, kMagicSize);
    out.append(kFormat);
    out.append(reinterpret_cast<const char *>(nonce), kNonceSize);
    out.append(reinterpret_cast<const char *>(tag), kTagSize);
    out.append(cipherText);
    return true;
}

// A wrong password and a changed body both show up as a tag mismatch in the final step, so the two
// cannot be told apart.
bool open(const QByteArray &password, const QByteArray &file, QByteArray &plain)
{
    if (file.size() < kHeaderSize || !file.startsWith(QByteArray(kMagic, kMagicSize)) || file.at(kMagicSize) != kFormat)
        return false;
    Wiped key{keyFor(password)};
    const auto *nonce = reinterpret_cast<const unsigned char *>(file.constData()) + kMagicSize + 1;
    // A copy that can be written to, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
    QByteArray tag = file.mid(kMagicSize + 1 + kNonceSize, kTagSize);
    const QByteArray body = file.mid(kHeaderSize);
    plain = QByteArray(body.size() + 16, '\0');
    int n = 0, tail = 0;
    Cipher ctx(EVP_CIPHER_CTX_new());
    const bool ok = ctx && !key.bytes.isEmpty()
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.bytes.constData()), nonce) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &n,
                             reinterpret_cast<const unsigned char *>(body.constData()), int(body.size())) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + n, &tail) == 1;
    // The update step has already written unverified plain text by the time the tag is checked, so
    // the buffer is wiped and emptied before returning.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        plain.clear();
        return false;
    }
    plain.truncate(n + tail);
    return true;
}

// The folder exists as a real folder of ours with mode 0700.
bool ensurePrivateFolder(const QString &folder, int &error)
{
    const QByteArray native = RVFileName::encode(folder);
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(native.constData(), &st) != 0) {
        const QString parent = QFileInfo(folder).path();
        // EEXIST is accepted because another process may have made the folder in between; the
        // second lstat then examines whatever is there. mkpath returns only a bool, hence the
        // fallback when errno is 0.
        if (!QDir().mkpath(parent) || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)) {
            error = errno ? errno : EACCES;
            return false;
        }
        if (::lstat(native.constData(), &st) != 0) {
            error = errno;
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = ENOTDIR;
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace

RVKeychainFile::RVKeychainFile(QString path)
    : m_path(std::move(path))
{
}

RVKeychainFile::Status RVKeychainFile::load(const QByteArray &storePassword, QList<RVKeychainItem> &items)
{
    items.clear();
    m_errorCode = 0;
    // With O_NOFOLLOW a link at this path fails with ELOOP, which is reported as Unsafe and not as
    // an I/O error.
    const int fd = ::open(RVFileName::encode(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_errorCode = errno;
        if (errno == ENOENT)
            return Status::Missing;
        return errno == ELOOP ? Status::Unsafe : Status::IOError;
    }
    struct stat st {};
    // Checked on the open descriptor, so that the file examined is the one read, even if the path
    // changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > kMaxFileSize) {
        m_errorCode = EPERM;
        ::close(fd);
        return Status::Unsafe;
    }
    // Takes away access for group and others: 0644 & 077 is 044, so the mode becomes 0600. A
    // failure does not stop the load.
    if ((st.st_mode & 077) != 0)
        (void)::fchmod(fd, 0600);
    QByteArray content(qsizetype(st.st_size), '\0');
    qsizetype done = 0;
    // A read may return less than was asked for. If the file has shrunk, the loop ends at 0 and
    // the shorter content goes on to the tag check.
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_errorCode = errno;
            ::close(fd);
            return Status::IOError;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    content.truncate(done);

    Wiped plain;
    if (!open(storePassword, content, plain.bytes))
        return Status::WrongPassword;
    const RVDictionary root = PlistValue::toDictionary(PropertyList::readData(plain.bytes));
    const QVariant list = root.value(QStringLiteral("Items"));
    // Content that decrypts but holds no "Items" array gets the same status as a failed
    // decryption.
    if (PlistValue::kindOf(list) != PlistValue::Kind::Array)
        return Status::WrongPassword;
    for (const QVariant &entry : list.toList()) {
        const RVDictionary d = PlistValue::toDictionary(entry);
        items.append(RVKeychainItem{PlistValue::toString(d.value(QStringLiteral("Service"))),
                                    PlistValue::toString(d.value(QStringLiteral("Label"))),
                                    PlistValue::toString(d.value(QStringLiteral("Account"))),
                                    PlistValue::toData(d.value(QStringLiteral("Data")))});
    }
    return Status::Ok;
}

// The old file stays whole until the rename, so a failure before that leaves the earlier items in
// place.
bool RVKeychainFile::save(const QByteArray &storePassword, const QList<RVKeychainItem> &items)
{
    m_errorCode = 0;
    const QString folder = QFileInfo(m_path).path();
    if (!ensurePrivateFolder(folder, m_errorCode))
        return false;

    RVArray list;
    // Null data is replaced by an empty array that is not null, so fromData is never given a null
    // one.
    for (const RVKeychainItem &item : items)
        list.append(RVDictionary{{QStringLiteral("Service"), item.service},
                                 {QStringLiteral("Label"), item.label},
                                 {QStringLiteral("Account"), item.account},
                                 {QStringLiteral("Data"), PlistValue::fromData(item.data.isNull() ? QByteArray("") : item.data)}});
    Wiped plain{PropertyList::toXml(RVDictionary{{QStringLiteral("Items"), list}})};
    QByteArray sealed;
    if (plain.bytes.isEmpty() || !seal(storePassword, plain.bytes, sealed)) {
        m_errorCode = EINVAL;
        return false;
    }

    unsigned char random[8];
    RAND_bytes(random, sizeof random);
    const QByteArray target = RVFileName::encode(m_path);
    const QByteArray temporary = target + ".tmp-" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    // O_EXCL makes the call fail if the name exists already, so no other file is overwritten. The
    // temporary file lies in the target's folder, since rename cannot cross file systems.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_errorCode = errno;
        return false;
    }
    // The umask can take bits from the mode given to open, so it is set again. The data is synced
    // before the rename, so that after a crash the final name does not stand for unwritten
    // content.
    bool ok = ::fchmod(fd, 0600) == 0 && RVFileIO::writeAll(fd, sealed.constData(), size_t(sealed.size())) && ::fsync(fd) == 0;
    if (!ok)
        m_errorCode = errno;
    // A close error is recorded only if all went well so far, which keeps the errno of the first
    // failure.
    if (::close(fd) != 0 && ok) {
        m_errorCode = errno;
        ok = false;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        m_errorCode = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    // Makes the new name itself durable. The file is already in place, so the outcome does not
    // change the result.
    RVFileIO::syncFolder(RVFileName::encode(folder));
    return true;
}

QString RVKeychainFile::moveAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The first try has no number and later ones end in -1 to -99, for copies made within the same
    // second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside = m_path + QStringLiteral(".unreadable-") + stamp + (attempt ? QStringLiteral("-%1").arg(attempt) : QString());
        const QByteArray from = RVFileName::encode(m_path), to = RVFileName::encode(aside);
        // Never replace an earlier copy: link under the new name, then drop the old name.
        if (::link(from.constData(), to.constData()) == 0) {
            // Both names exist at this point. If the old one cannot be dropped, the new one is
            // removed, so that the file is back under its first name only.
            if (::unlink(from.constData()) != 0) {
                m_errorCode = errno;
                ::unlink(to.constData());
                return {};
            }
            return aside;
        }
        // Only a name that is taken is worth another try; other errors would come back each time.
        if (errno != EEXIST) {
            m_errorCode = errno;
            return {};
        }
    }
    m_errorCode = EEXIST;
    return {};
}
