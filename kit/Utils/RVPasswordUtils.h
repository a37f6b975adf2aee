#pragma once
// Plan passwords: their hashed form, the cipher contexts of secure plans, and the machine's
// password store "BackupPlans.keychain" (platform/keychain/RVKeychainFile.h) in the "Keychains"
// folder, root-only.
//
// A password is a byte buffer of its UTF-8 bytes; a hashed password the 32-byte SHA-256 of
// them. Buffers that held a clear password are wiped before they are shortened or dropped
// here (copies the caller made elsewhere are the caller's).
//
// Cipher contexts: AES-256-CFB128 keyed by the hashed password, with a 16-byte initialisation
// vector given by the caller: newInitializationVector() for every stored copy (kept with that
// copy), legacyInitializationVector() only to read copies stored without one.
//
// The store password and the legacy vector are settings of the installation, in the root-only
// file "KeychainSettings.plist" of the configuration folder ("KeychainPassword",
// "LegacyInitializationVector"), made with random values on first use and never changed.
//
// Store failures raise RVException with the keychain exception names; each is logged.

#include <QByteArray>
#include <QString>

#include <optional>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

class RVPasswordUtils {
public:
    static QByteArray passwordWithPlainText(const QString &text);
    // Replaces the buffer's bytes by their SHA-256 digest (32 bytes), wiping the clear bytes.
    // A null pointer is ignored.
    static void hashPassword(QByteArray *password);
    // Overwrites every byte with zero.
    static void clearPassword(QByteArray *password);
    // True when both buffers hold the same bytes (compared in constant time).
    static bool password(const QByteArray &password, const QByteArray &equals);
    // 32 bytes: the first 32 characters of a new GUID.
    static QByteArray generatePassword();

    // Set `ctx` up for AES-256-CFB128 (or the stream cipher given) with the 32-byte hashed
    // password and a 16-byte vector. False (and the context unusable) when the sizes are wrong
    // or the library refuses.
    static bool initEncryptionContext(EVP_CIPHER_CTX *ctx, const QByteArray &hashedPassword, const QByteArray &iv,
                                      const EVP_CIPHER *cipher = nullptr);
    static bool initDecryptionContext(EVP_CIPHER_CTX *ctx, const QByteArray &hashedPassword, const QByteArray &iv,
                                      const EVP_CIPHER *cipher = nullptr);
    // 16 fresh random bytes.
    static QByteArray newInitializationVector();
    // The installation's fixed vector, for copies stored without a vector of their own.
    static QByteArray legacyInitializationVector();

    static void addBackupPlanPassword(const QString &planId, const QByteArray &password);
    // A plan without a password, or no store at all, is not an error.
    static void removeBackupPlanPassword(const QString &planId);
    static QByteArray fetchBackupPlanPassword(const QString &planId);

    // Other secrets kept in the same store under a service name of their own (one item each,
    // for the account the process runs as): stored over any former value, fetched (nullopt
    // when there is none) and removed (none is not an error). Store failures raise as above.
    static void storeSecret(const QString &service, const QByteArray &data);
    static std::optional<QByteArray> fetchSecret(const QString &service);
    static void removeSecret(const QString &service);

    // "RavloStashwell.<plan id>": service and label of a plan's item.
    static QString serviceName(const QString &planId);
    // The login name of the user the process runs as.
    static QString accountName();
    static QString keychainSettingsPath();
};
