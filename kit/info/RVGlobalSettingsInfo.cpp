#include "kit/info/RVGlobalSettingsInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/plist/PropertyList.h"
#include "platform/logging/RVLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kKeyEntry[] = "EncryptionKey";
constexpr char kIvEntry[] = "InitializationVector";
constexpr int kCipherBytes = 16;
constexpr qint64 kMaxSettingFileSize = 64 * 1024;

// Fixed vector of the built-in default setting.
constexpr unsigned char kDefaultIv[kCipherBytes] = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD8, 0x14,
                                                    0x7F, 0xC0, 0x29, 0xE6, 0x53, 0x8A, 0x1D, 0xB4};

bool readSettingFile(const QString &path, QByteArray &key, QByteArray &iv, bool &missing)
{
    missing = false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        if (!missing)
            RVLOG_WARN(QStringLiteral("Cannot open the cipher setting %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    struct stat st {};
    QByteArray content;
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSettingFileSize &&
                   (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (trusted) {
        content.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, size_t(content.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        content.truncate(done);
    }
    ::close(fd);
    if (!trusted) {
        RVLOG_WARN(QStringLiteral("Ignoring the cipher setting %1: not a private regular file").arg(path));
        return false;
    }
    const RVDictionary root = PlistValue::toDictionary(PropertyList::readData(content));
    if (root.isEmpty()) {
        RVLOG_WARN(QStringLiteral("Ignoring the cipher setting %1: not a property-list dictionary").arg(path));
        return false;
    }
    key = PlistValue::toData(root.value(QLatin1String(kKeyEntry)));
    iv = PlistValue::toData(root.value(QLatin1String(kIvEntry)));
    if (key.size() != kCipherBytes || iv.size() != kCipherBytes) {
        RVLOG_WARN(QStringLiteral("Ignoring the cipher setting %1: key or vector is not 16 bytes").arg(path));
        return false;
    }
    return true;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes a fresh setting under a temporary name and links it into place, so that a setting
// another process created first wins and is never replaced.
bool createSettingFile(const QString &path, const QByteArray &key, const QByteArray &iv)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return false;

    const RVDictionary setting{{QLatin1String(kKeyEntry), key}, {QLatin1String(kIvEntry), iv}};
    const QByteArray text = PropertyList::toXml(setting);
    if (text.isEmpty())
        return false;

    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp." + QByteArray::number(::getpid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text.constData(), size_t(text.size())) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::link(temporary.constData(), target.constData()) != 0)
        ok = false;
    ::unlink(temporary.constData());
    if (ok) {
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    return ok;
}

} // namespace

void RVGlobalSettingsInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_uid = PlistValue::toUInt32(dict.value(GLOBALSETTINGSINFO_UID));
    m_autodelete = PlistValue::toBool(dict.value(GLOBALSETTINGSINFO_AUTODELETE));
}

RVDictionary RVGlobalSettingsInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    dict.insert(GLOBALSETTINGSINFO_UID, PlistValue::fromUInt32(m_uid));
    dict.insert(GLOBALSETTINGSINFO_AUTODELETE, PlistValue::fromBool(m_autodelete));
    return dict;
}

std::shared_ptr<RVInfoObject> RVGlobalSettingsInfo::copy() const
{
    auto other = std::make_shared<RVGlobalSettingsInfo>();
    other->m_uid = m_uid;
    other->m_autodelete = m_autodelete;
    return other;
}

void RVGlobalSettingsInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    m_uid = PlistValue::toUInt32(NSCatCoder::decodeSafeObject(coder, GLOBALSETTINGSINFO_UID));
    m_autodelete = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, GLOBALSETTINGSINFO_AUTODELETE));
}

void RVGlobalSettingsInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_uid), GLOBALSETTINGSINFO_UID);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_autodelete), GLOBALSETTINGSINFO_AUTODELETE);
}

std::shared_ptr<RVGlobalSettingsInfo> RVGlobalSettingsInfo::globalSettingsInfo()
{
    return std::make_shared<RVGlobalSettingsInfo>();
}

std::shared_ptr<RVGlobalSettingsInfo> RVGlobalSettingsInfo::globalSettingsInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVGlobalSettingsInfo>();
    info->initWithDictionary(dict);
    return info;
}

RVGlobalSettingsInfo::CipherSetting RVGlobalSettingsInfo::defaultCipherSetting()
{
    return {QByteArray(kEncryptionKey, kCipherBytes),
            QByteArray(reinterpret_cast<const char *>(kDefaultIv), kCipherBytes)};
}

QString RVGlobalSettingsInfo::cipherSettingPath()
{
    return QDir::cleanPath(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder() +
                           QStringLiteral("/GlobalSettingsKey.plist"));
}

const RVGlobalSettingsInfo::CipherSetting &RVGlobalSettingsInfo::cipherSetting()
{
    static const CipherSetting setting = loadCipherSetting(cipherSettingPath(), ::geteuid() == 0);
    return setting;
}

RVGlobalSettingsInfo::CipherSetting RVGlobalSettingsInfo::loadCipherSetting(const QString &path, bool mayCreate)
{
    CipherSetting setting;
    bool missing = false;
    if (readSettingFile(path, setting.key, setting.iv, missing))
        return setting;
    if (!missing || !mayCreate)
        return defaultCipherSetting();

    CipherSetting fresh{QByteArray(kCipherBytes, '\0'), QByteArray(kCipherBytes, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.key.data()), kCipherBytes) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char *>(fresh.iv.data()), kCipherBytes) != 1)
        return defaultCipherSetting();
    createSettingFile(path, fresh.key, fresh.iv);
    // Whoever linked the file into place first decides; read back what is there.
    if (readSettingFile(path, setting.key, setting.iv, missing))
        return setting;
    RVLOG_WARN(QStringLiteral("Cannot create the cipher setting %1; using the built-in default").arg(path));
    return defaultCipherSetting();
}

QByteArray RVGlobalSettingsInfo::crypt(const QByteArray &input, const CipherSetting &setting, bool encrypt)
{
    if (setting.key.size() != kCipherBytes || setting.iv.size() != kCipherBytes)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return {};
    const auto *key = reinterpret_cast<const unsigned char *>(setting.key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(setting.iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return {};
    QByteArray output(input.size(), '\0');
    int written = 0;
    if (!input.isEmpty() &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(output.data()), &written,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
        return {};
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(output.data()) + written, &tail) != 1)
        return {};
    output.truncate(written + tail);
    return output;
}

QByteArray RVGlobalSettingsInfo::encrypt(const QString &text) const
{
    return crypt(text.toUtf8(), cipherSetting(), true);
}

QString RVGlobalSettingsInfo::decrypt(const QByteArray &data) const
{
    return QString::fromUtf8(crypt(data, cipherSetting(), false));
}
