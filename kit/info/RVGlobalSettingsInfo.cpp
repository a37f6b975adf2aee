/*
 * Holds a user's uid and autodelete flag, converts them to and from dictionaries and coder
 * archives, and runs a small text cipher. Each conversion lets the base handle the id first and
 * then deals with the two fields. encrypt and decrypt share one routine and take key and vector
 * from a process-wide setting, loaded on first use. Loading reads the setting file, lets a root
 * process create it when it is missing, and otherwise falls back to the built-in default.
 */
#include "kit/info/RVGlobalSettingsInfo.h"

#include "platform/files/RVPrivateSettingFile.h"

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

// Fixed vector of the built-in default setting.
constexpr unsigned char kDefaultIv[kCipherBytes] = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD8, 0x14,
                                                    0x7F, 0xC0, 0x29, 0xE6, 0x53, 0x8A, 0x1D, 0xB4};

// Returns true only when both values are exactly 16 bytes. On false, key and iv may already hold
// unusable data, and missing tells an absent file from one that is there but was rejected.
bool readSettingFile(const QString &path, QByteArray &key, QByteArray &iv, bool &missing)
{
    RVDictionary root;
    QString why;
    const RVPrivateSettingFile::ReadResult result = RVPrivateSettingFile::read(path, &root, &why);
    missing = result == RVPrivateSettingFile::ReadResult::Missing;
    if (result != RVPrivateSettingFile::ReadResult::Ok) {
        if (!missing)
            RVLOG_WARN(QStringLiteral("Ignoring the cipher setting %1: %2").arg(path, why));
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

bool createSettingFile(const QString &path, const QByteArray &key, const QByteArray &iv)
{
    return RVPrivateSettingFile::createOnce(path, {{QLatin1String(kKeyEntry), key}, {QLatin1String(kIvEntry), iv}});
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

// Copies field by field, so a field added to the class has to be added here too.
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

// Writes the id, uid and flag in the order initWithCoder reads them; a coder that works by
// position depends on that match.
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

// Takes the first 16 characters of the key text as raw bytes; its hex digits are not decoded into
// values.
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

// A function-local static is initialised once, even when threads arrive together. The effective
// user at the first call thus decides whether the file may be created, and a later change to the
// file is not seen until the process restarts.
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
    // A file that exists but was rejected is left alone, because new values would make text
    // encrypted under the old ones unreadable.
    if (!missing || !mayCreate)
        return defaultCipherSetting();

    CipherSetting fresh{QByteArray(kCipherBytes, '\0'), QByteArray(kCipherBytes, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.key.data()), kCipherBytes) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char *>(fresh.iv.data()), kCipherBytes) != 1)
        return defaultCipherSetting();
    // The return value is not needed: the read below shows whether a usable file is there.
    createSettingFile(path, fresh.key, fresh.iv);
    // Whoever linked the file into place first decides; read back what is there.
    if (readSettingFile(path, setting.key, setting.iv, missing))
        return setting;
    RVLOG_WARN(QStringLiteral("Cannot create the cipher setting %1; using the built-in default").arg(path));
    return defaultCipherSetting();
}

// Serves both directions through the encrypt flag. Each call starts anew from the key and vector,
// so results can be decrypted in any order. An empty result can mean empty input as well as a
// failure.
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
    // Cipher feedback works as a stream without padding, so 5 input bytes give 5 output bytes and
    // the buffer needs no spare block.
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

// Bytes that do not form valid UTF-8 become replacement characters, so data encrypted under
// another setting tends to give garbled text, not an error.
QString RVGlobalSettingsInfo::decrypt(const QByteArray &data) const
{
    return QString::fromUtf8(crypt(data, cipherSetting(), false));
}
