/*
 * Keeps secrets as items of one keychain file, found by service and account, and offers helpers
 * that hash, compare and wipe passwords and set up OpenSSL cipher contexts. Each store operation
 * takes storeMutex(), gets the file's password from the settings file, loads the whole item list,
 * works on it in memory and, if it changed, saves it whole. Guards wipe the loaded items and the
 * store password on return and on exceptions alike.
 */
#include "kit/Utils/RVPasswordUtils.h"

#include "platform/files/RVPrivateSettingFile.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVHashUtils.h"
#include "kit/info/RVException.h"
#include "platform/keychain/RVKeychainFile.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/PlistValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Error codes the store reports, as the old keychain services numbered them.
constexpr int kAuthFailed = -25293;
constexpr int kDuplicateItem = -25299;

// Part of the service name of stored plan passwords: with another prefix, those already in the
// store would no longer be found.
constexpr char kServicePrefix[] = "RavloStashwell";
// These two names are the keys in the settings file, so existing settings depend on their
// spelling.
constexpr char kPasswordEntry[] = "KeychainPassword";
constexpr char kLegacyIvEntry[] = "LegacyInitializationVector";

// Held across the whole load, change and save: otherwise two threads could load the same list and
// the later save would drop the earlier one's item. It is not recursive, so code holding it must
// not call findItem() or removeItems(). It does not hold off other processes.
std::mutex &storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// data() detaches a shared QByteArray, and then only the new copy would be wiped. The bytes
// therefore need a buffer of their own, which is why items are built and returned as deep copies
// in this code.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

void wipe(QList<RVKeychainItem> &items)
{
    for (RVKeychainItem &item : items)
        wipe(item.data);
}

// Declared after the lock and the store password in each operation, so the items are wiped first
// and the mutex is released last.
struct ItemsGuard {
    QList<RVKeychainItem> items;
    ~ItemsGuard() { wipe(items); }
};
struct BytesGuard {
    QByteArray bytes;
    ~BytesGuard() { wipe(bytes); }
};

// Reads the installation's keychain settings; makes them with random values on first use.
// A settings file that is not a private regular file of ours is refused. Answers errno on failure.
int keychainSettings(QByteArray &password, QByteArray &legacyIv)
{
    const QString path = RVPasswordUtils::keychainSettingsPath();
    // The first pass may find no file and create it; the second reads back what is on disk, so a
    // process that lost the race to create it uses the winner's values and not its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RVDictionary root;
        switch (RVPrivateSettingFile::read(path, &root)) {
        case RVPrivateSettingFile::ReadResult::Ok:
            password = PlistValue::toString(root.value(QLatin1String(kPasswordEntry))).toUtf8();
            legacyIv = PlistValue::toData(root.value(QLatin1String(kLegacyIvEntry)));
            // A file with an empty password or an IV that is not 16 bytes is reported and not
            // replaced: a new random password would not open a store written with the old one.
            return password.isEmpty() || legacyIv.size() != 16 ? EINVAL : 0;
        case RVPrivateSettingFile::ReadResult::Refused:
            return EPERM;
        case RVPrivateSettingFile::ReadResult::Missing:
            break;
        }
        // First use: fresh values; a setting another process made first wins.
        QByteArray iv(16, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), 16) != 1)
            return EIO;
        const RVDictionary setting{{QLatin1String(kPasswordEntry), NSRavloStringUtils::generateGUID()},
                                   {QLatin1String(kLegacyIvEntry), iv}};
        if (!RVPrivateSettingFile::createOnce(path, setting))
            return EIO;
    }
    return EIO;
}

// Raises instead of answering an empty password, so no caller goes on to load or save the store
// without one. The caller wipes the result, here through BytesGuard.
QByteArray storePassword()
{
    QByteArray password, iv;
    const int error = keychainSettings(password, iv);
    if (error != 0) {
        RVLOG_ERROR(QStringLiteral("Cannot read the keychain settings %1 (error %2)").arg(RVPasswordUtils::keychainSettingsPath()).arg(error));
        RVException::raise_format(QString::fromLatin1(kRVOpenKeychainException), "Cannot open keychain. Error code is %d", error);
    }
    return password;
}

// The format takes exactly one %d. Being noreturn, it may end a switch case or a function that has
// to return a value.
[[noreturn]] void raiseCode(const char *name, const char *format, int code)
{
    RVException::raise_format(QString::fromLatin1(name), format, code);
}

// Logs an RVException under the method's name and rethrows the same one, so callers still see its
// original name and text. Other exception types pass through unlogged. The result type follows the
// body, which lets it serve void and value-returning bodies.
template <typename F>
auto logged(const char *method, F &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(RVCaughtException::caught() + QLatin1Char(' ') + QString::fromLatin1(method), e);
        throw;
    }
}

bool initContext(EVP_CIPHER_CTX *ctx, const QByteArray &hashedPassword, const QByteArray &iv, bool encrypt,
                 const EVP_CIPHER *cipher)
{
    // Without a cipher of the caller's choice, AES-256 in CFB mode is used.
    if (!cipher)
        cipher = EVP_aes_256_cfb128();
    // OpenSSL gets bare pointers and cannot see how long the buffers are, so the sizes are checked
    // here: 32 bytes of key, as hashPassword() produces, and 16 of IV. The same sizes are asked
    // for when the caller passes its own cipher.
    if (!ctx || hashedPassword.size() != 32 || iv.size() != 16)
        return false;
    // Drops whatever an earlier use left behind, so one context can be set up repeatedly.
    if (EVP_CIPHER_CTX_reset(ctx) != 1)
        return false;
    const auto *key = reinterpret_cast<const unsigned char *>(hashedPassword.constData());
    const auto *vector = reinterpret_cast<const unsigned char *>(iv.constData());
    return encrypt ? EVP_EncryptInit_ex(ctx, cipher, nullptr, key, vector) == 1
                   : EVP_DecryptInit_ex(ctx, cipher, nullptr, key, vector) == 1;
}

} // namespace

QByteArray RVPasswordUtils::passwordWithPlainText(const QString &text)
{
    return text.toUtf8();
}

// Replaces the password with its SHA-256 digest in place: 5 bytes of text become 32 bytes, the key
// size initContext() demands. Calling it twice hashes the digest again and gives a different key.
void RVPasswordUtils::hashPassword(QByteArray *password)
{
    if (!password)
        return;
    unsigned char digest[32];
    RVHashUtils::SHA256(password->constData(), uint32_t(password->size()), digest);
    // The old bytes are cleared before the resize, which may move to a new buffer and free the old
    // one with the text still in it.
    clearPassword(password);
    password->resize(32);
    std::memcpy(password->data(), digest, 32);
    OPENSSL_cleanse(digest, sizeof digest);
}

// Overwrites the bytes but keeps the size: a cleared 8-byte password is 8 zero bytes, not an empty
// array.
void RVPasswordUtils::clearPassword(QByteArray *password)
{
    if (password && !password->isEmpty())
        OPENSSL_cleanse(password->data(), size_t(password->size()));
}

// The size test comes first because CRYPTO_memcmp reads the same number of bytes from both sides;
// its running time does not depend on where they differ. Two empty passwords are equal.
bool RVPasswordUtils::password(const QByteArray &password, const QByteArray &equals)
{
    return password.size() == equals.size()
        && CRYPTO_memcmp(password.constData(), equals.constData(), size_t(password.size())) == 0;
}

QByteArray RVPasswordUtils::generatePassword()
{
    return NSRavloStringUtils::generateGUID().toUpper().left(32).toUtf8();
}

bool RVPasswordUtils::initEncryptionContext(EVP_CIPHER_CTX *ctx, const QByteArray &hashedPassword, const QByteArray &iv,
                                            const EVP_CIPHER *cipher)
{
    return initContext(ctx, hashedPassword, iv, true, cipher);
}

bool RVPasswordUtils::initDecryptionContext(EVP_CIPHER_CTX *ctx, const QByteArray &hashedPassword, const QByteArray &iv,
                                            const EVP_CIPHER *cipher)
{
    return initContext(ctx, hashedPassword, iv, false, cipher);
}

// An empty result means the random generator failed; initContext() refuses it because its size is
// not 16.
QByteArray RVPasswordUtils::newInitializationVector()
{
    QByteArray iv(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), 16) != 1)
        return {};
    return iv;
}

// Gives the same vector on each call for one installation, since it is kept in the settings file.
// Unlike storePassword() it does not raise: a failure is logged and answered with an empty array.
QByteArray RVPasswordUtils::legacyInitializationVector()
{
    QByteArray password, iv;
    const int error = keychainSettings(password, iv);
    wipe(password);
    if (error != 0) {
        RVLOG_ERROR(QStringLiteral("Cannot read the keychain settings %1 (error %2)").arg(keychainSettingsPath()).arg(error));
        return {};
    }
    return iv;
}

// Plan "42" gives "RavloStashwell.42".
QString RVPasswordUtils::serviceName(const QString &planId)
{
    return QString::fromLatin1(kServicePrefix) + QStringLiteral(".%1").arg(planId);
}

// Goes by the effective user, so a process running as another user looks for its items under
// another account. A user without a passwd entry gets the number as its name, such as "501".
QString RVPasswordUtils::accountName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

QString RVPasswordUtils::keychainSettingsPath()
{
    return QDir::cleanPath(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder() + QStringLiteral("/KeychainSettings.plist"));
}

namespace {

// Opens the store: true when it exists, false when it has yet to be made. A store its
// password does not open raises: what it holds is never dropped for another secret.
bool openStore(RVKeychainFile &file, const QByteArray &secret, QList<RVKeychainItem> &items)
{
    switch (file.load(secret, items)) {
    case RVKeychainFile::Status::Ok:
        return true;
    case RVKeychainFile::Status::Missing:
        return false;
    case RVKeychainFile::Status::WrongPassword:
        // The wrong password raises here, whereas addBackupPlanPassword() moves such a store aside
        // and starts a new one.
        raiseCode(kRVUnlockKeychainException, "Cannot unlock keychain. Error code is %d", kAuthFailed);
    case RVKeychainFile::Status::Unsafe:
    case RVKeychainFile::Status::IOError:
        break;
    }
    raiseCode(kRVOpenKeychainException, "Cannot open keychain. Error code is %d", file.errorCode());
}

// The data of this account's item for `service`; none when the store holds none or is not
// made yet.
std::optional<QByteArray> findItem(const QString &service)
{
    std::lock_guard<std::mutex> lock(storeMutex());
    BytesGuard secret{storePassword()};
    RVKeychainFile file(NSCommonRavloLocations::ravloBrevaneKeychainFilePath());
    ItemsGuard stored;
    if (!openStore(file, secret.bytes, stored.items))
        return std::nullopt;
    const QString account = RVPasswordUtils::accountName();
    // The deep copy matters: a shared one would make the guard's wipe detach and leave the loaded
    // buffer as it was.
    for (const RVKeychainItem &item : std::as_const(stored.items))
        if (item.service == service && item.account == account)
            return QByteArray(item.data.constData(), item.data.size());
    return std::nullopt;
}

// Removes the items of `service`, whatever their account; the store is written only when it
// held one.
void removeItems(const QString &service)
{
    std::lock_guard<std::mutex> lock(storeMutex());
    BytesGuard secret{storePassword()};
    RVKeychainFile file(NSCommonRavloLocations::ravloBrevaneKeychainFilePath());
    ItemsGuard stored;
    if (!openStore(file, secret.bytes, stored.items))
        return;
    const qsizetype before = stored.items.size();
    // Runs backwards so that removing an item does not shift those still to be visited.
    for (qsizetype i = stored.items.size() - 1; i >= 0; --i) {
        if (stored.items[i].service == service) {
            // Wiped before removal, since the guard reaches only items still in the list.
            wipe(stored.items[i].data);
            stored.items.removeAt(i);
        }
    }
    if (stored.items.size() != before && !file.save(secret.bytes, stored.items))
        raiseCode(kRVRemoveFromKeychainException, "Cannot remove backup plan password from keychain. Error code is %d",
                  file.errorCode());
}

} // namespace

void RVPasswordUtils::addBackupPlanPassword(const QString &planId, const QByteArray &password)
{
    logged("addBackupPlanPassword", [&] {
        std::lock_guard<std::mutex> lock(storeMutex());
        BytesGuard secret{storePassword()};
        RVKeychainFile file(NSCommonRavloLocations::ravloBrevaneKeychainFilePath());
        ItemsGuard stored;
        // Chooses which exception a failed save raises: one for a store being made, another for an
        // existing one.
        bool creating = false;
        switch (file.load(secret.bytes, stored.items)) {
        case RVKeychainFile::Status::Ok:
            break;
        case RVKeychainFile::Status::Missing:
            creating = true;
            break;
        case RVKeychainFile::Status::WrongPassword: {
            RVLOG_INFO(QStringLiteral("Moving keychain %1 aside because it cannot be opened with its password. "
                                      "The backup plan passwords it holds are not available").arg(file.path()));
            const QString aside = file.moveAside();
            // Raising here stops the save below from writing over a store that is still in place.
            if (aside.isEmpty()) {
                RVLOG_ERROR(QStringLiteral("Cannot move keychain file aside"));
                RVException::raise(QString::fromLatin1(kRVDeleteFailedException), QStringLiteral("Cannot move keychain file aside"));
            }
            RVLOG_INFO(QStringLiteral("Keychain moved aside to %1").arg(aside));
            creating = true;
            break;
        }
        case RVKeychainFile::Status::Unsafe:
        case RVKeychainFile::Status::IOError:
            raiseCode(kRVOpenKeychainException, "Cannot open keychain. Error code is %d", file.errorCode());
        }

        const QString service = serviceName(planId);
        const QString account = accountName();
        // A second password for the same plan and account is refused; the existing one has to be
        // removed first, whereas storeSecret() replaces it.
        for (const RVKeychainItem &item : std::as_const(stored.items))
            if (item.service == service && item.account == account)
                raiseCode(kRVKeychainAPIException, "The password store already holds this item. Error code is %d", kDuplicateItem);
        stored.items.append(RVKeychainItem{service, service, account, QByteArray(password.constData(), password.size())});
        if (!file.save(secret.bytes, stored.items)) {
            if (creating)
                raiseCode(kRVCreateKeychainException, "Cannot create keychain. Error code is %d", file.errorCode());
            raiseCode(kRVKeychainAPIException, "Cannot write the password store. Error code is %d", file.errorCode());
        }
    });
}

// Removes the plan's items of every account, though adding and fetching deal only with the current
// one. A plan without a password is no error.
void RVPasswordUtils::removeBackupPlanPassword(const QString &planId)
{
    logged("removeBackupPlanPassword", [&] { removeItems(serviceName(planId)); });
}

// A missing password raises, while fetchSecret() answers an empty optional for a missing item.
QByteArray RVPasswordUtils::fetchBackupPlanPassword(const QString &planId)
{
    return logged("fetchBackupPlanPassword", [&]() -> QByteArray {
        if (auto found = findItem(serviceName(planId)))
            return *found;
        RVException::raise(QString::fromLatin1(kRVFetchFromKeychainException), QStringLiteral("Backup plan password not present in keychain"));
    });
}

// Replaces this account's item for the service, or adds it when there is none; items of other
// accounts stay.
void RVPasswordUtils::storeSecret(const QString &service, const QByteArray &data)
{
    logged("storeSecret", [&] {
        std::lock_guard<std::mutex> lock(storeMutex());
        BytesGuard secret{storePassword()};
        RVKeychainFile file(NSCommonRavloLocations::ravloBrevaneKeychainFilePath());
        ItemsGuard stored;
        const bool existed = openStore(file, secret.bytes, stored.items);
        const QString account = accountName();
        // Old items go only from the list in memory; the single save below writes the removal and
        // the new item together.
        for (qsizetype i = stored.items.size() - 1; i >= 0; --i) {
            if (stored.items[i].service == service && stored.items[i].account == account) {
                wipe(stored.items[i].data);
                stored.items.removeAt(i);
            }
        }
        stored.items.append(RVKeychainItem{service, service, account, QByteArray(data.constData(), data.size())});
        if (!file.save(secret.bytes, stored.items)) {
            if (!existed)
                raiseCode(kRVCreateKeychainException, "Cannot create keychain. Error code is %d", file.errorCode());
            raiseCode(kRVKeychainAPIException, "Cannot write the password store. Error code is %d", file.errorCode());
        }
    });
}

// Takes the service name as it is, without the plan prefix. An empty optional means no item, which
// differs from an item holding empty data.
std::optional<QByteArray> RVPasswordUtils::fetchSecret(const QString &service)
{
    return logged("fetchSecret", [&] { return findItem(service); });
}

void RVPasswordUtils::removeSecret(const QString &service)
{
    logged("removeSecret", [&] { removeItems(service); });
}
