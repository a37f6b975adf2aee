/*
 * Turns a plan password into the keys of a secure plan and proves that a password fits an existing
 * backup. create() makes a new salt and open() takes salt and cost from the stored derivation;
 * both check their input before derive() runs scrypt. With no stored derivation, open() uses
 * legacy(), where the password bytes are the cipher key. In either case open() hands the keys out
 * only after their check value equals the stored one.
 */
#include "kit/Utils/RVPlanKeys.h"

#include "kit/Utils/RVHashUtils.h"
#include "kit/Utils/RVKeyDerivationTurns.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace {

// These names and the function value are written by derive() and looked up by open(); changing one
// makes derivations already stored unreadable.
constexpr char kFunction[] = "Function";
constexpr char kSalt[] = "Salt";
constexpr char kN[] = "N";
constexpr char kR[] = "r";
constexpr char kP[] = "p";
constexpr char kScrypt[] = "scrypt";
// What the check value authenticates: a label of this use only.
constexpr char kCheckLabel[] = "Ravlo secure plan check value 1";

constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;
// Limits on entries read from a destination, near the default cost (64 MiB, N·r·p of 2^19):
// at most 256 MiB and four times its work, about a second, per derivation.
constexpr int kMinSaltBytes = 16;
constexpr int kMaxSaltBytes = 64;
constexpr uint64_t kMinN = uint64_t(1) << 10;
constexpr uint64_t kMaxN = uint64_t(1) << 20;
constexpr uint32_t kMaxR = 32;
constexpr uint32_t kMaxP = 16;
constexpr uint64_t kMaxMemory = uint64_t(256) << 20;
constexpr uint64_t kMaxWork = uint64_t(1) << 21;

uint64_t memoryOf(const RVPlanKeys::Cost &cost)
{
    // Counts scrypt's table of N blocks, its p working blocks and two blocks of scratch, each
    // 128·r bytes. The default cost gives 1024 · 65539 = 67,111,936 bytes.
    return 128 * uint64_t(cost.r) * (cost.n + cost.p + 2);
}

bool acceptable(const RVPlanKeys::Cost &cost)
{
    // The single ranges come first and keep the later products far inside 64 bits. The minimum
    // also excludes zero, which would pass the power-of-two test. Memory and work need separate
    // limits: N = 2^17, r = 8, p = 4 takes only about 128 MiB but is refused for its work of 2^22.
    return cost.n >= kMinN && cost.n <= kMaxN && (cost.n & (cost.n - 1)) == 0 && cost.r >= 1 && cost.r <= kMaxR
        && cost.p >= 1 && cost.p <= kMaxP && memoryOf(cost) <= kMaxMemory && cost.n * cost.r * cost.p <= kMaxWork;
}

// A cost entry: a whole number, never a text or a fraction that reads as one.
uint64_t costEntry(const QVariant &value, bool *ok)
{
    // `ok` must not be null. A negative number is refused here, before its conversion could be
    // taken for a huge cost.
    const bool whole = PlistValue::isUnsignedInteger(value) || (PlistValue::isInteger(value) && PlistValue::toInt64(value) >= 0);
    const uint64_t n = PlistValue::toUInt64(value, ok);
    *ok = *ok && whole;
    return n;
}

void wipe(QByteArray &bytes)
{
    // OPENSSL_cleanse is not optimised away as a plain memset before release may be. data()
    // detaches a shared buffer, so only a buffer with no other owner is really wiped.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

} // namespace

const evp_cipher_st *RVPlanKeys::cipher() const
{
    // CTR mode detects no changes by itself and is chosen only when authenticatesCopies() is true.
    // Both ciphers take a 32-byte key and a 16-byte vector.
    return authenticatesCopies() ? EVP_aes_256_ctr() : EVP_aes_256_cfb128();
}

RVPlanKeys::Cost RVPlanKeys::defaultCost()
{
    return Cost{uint64_t(1) << 16, 8, 1};
}

RVPlanKeys::~RVPlanKeys()
{
    wipe(m_cipherKey);
    wipe(m_macKey);
}

std::shared_ptr<RVPlanKeys> RVPlanKeys::derive(const QByteArray &password, const QByteArray &salt, Cost cost,
                                               QString *reason)
{
    // Taken before any memory is filled and kept in scope until the function returns. Salt and
    // cost are not checked here; the callers must have done so.
    const auto turn = RVKeyDerivationTurns::take();
    if (!turn) {
        setReason(reason, QStringLiteral("other keys are being made for this account; try again in a moment"));
        return nullptr;
    }
    // One scrypt run yields 96 bytes: 0 to 31 the cipher key, 32 to 63 the MAC key, 64 to 95 the
    // check key. Changing this layout would change the keys of existing backups.
    QByteArray material(3 * kKeyBytes, '\0');
    // scrypt's own memory check needs room beyond the blocks it fills.
    const uint64_t maxMemory = memoryOf(cost) + (uint64_t(1) << 20);
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                       size_t(salt.size()), cost.n, cost.r, cost.p, maxMemory,
                       reinterpret_cast<unsigned char *>(material.data()), size_t(material.size()))
        != 1) {
        wipe(material);
        setReason(reason, QStringLiteral("the keys could not be made"));
        return nullptr;
    }
    std::shared_ptr<RVPlanKeys> keys(new RVPlanKeys);
    // left() and mid() copy these shorter parts, so wiping `material` afterwards does not touch
    // the keys.
    keys->m_cipherKey = material.left(kKeyBytes);
    keys->m_macKey = material.mid(kKeyBytes, kKeyBytes);
    QByteArray checkKey = material.mid(2 * kKeyBytes, kKeyBytes);
    wipe(material);
    unsigned char check[kKeyBytes];
    size_t length = 0;
    // The check value is an HMAC under a key used for nothing else, so it can be compared with the
    // stored one without involving the cipher or MAC key.
    const bool ok = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, checkKey.constData(), size_t(checkKey.size()),
                              reinterpret_cast<const unsigned char *>(kCheckLabel), std::strlen(kCheckLabel), check,
                              sizeof check, &length)
                    != nullptr
                    && length == sizeof check;
    wipe(checkKey);
    if (!ok) {
        setReason(reason, QStringLiteral("the keys could not be made"));
        return nullptr;
    }
    keys->m_checkValue = QByteArray(reinterpret_cast<const char *>(check), kKeyBytes);
    keys->m_derivation = RVDictionary{{QLatin1String(kFunction), QString::fromLatin1(kScrypt)},
                                      {QLatin1String(kSalt), salt},
                                      {QLatin1String(kN), PlistValue::fromUInt64(cost.n)},
                                      {QLatin1String(kR), PlistValue::fromUInt64(cost.r)},
                                      {QLatin1String(kP), PlistValue::fromUInt64(cost.p)}};
    return keys;
}

std::shared_ptr<RVPlanKeys> RVPlanKeys::legacy(const QByteArray &password)
{
    if (password.size() != kKeyBytes)
        return nullptr;
    std::shared_ptr<RVPlanKeys> keys(new RVPlanKeys);
    // Copies the bytes instead of sharing the caller's buffer, so the destructor wipes the memory
    // this object holds.
    keys->m_cipherKey = QByteArray(password.constData(), password.size());
    unsigned char digest[kKeyBytes];
    // The check value here is the SHA-256 of the 32 password bytes; no MAC key and no derivation
    // are set.
    RVHashUtils::SHA256(password.constData(), uint32_t(password.size()), digest);
    keys->m_checkValue = QByteArray(reinterpret_cast<const char *>(digest), kKeyBytes);
    return keys;
}

std::shared_ptr<const RVPlanKeys> RVPlanKeys::create(const QByteArray &password, Cost cost, QString *reason)
{
    if (password.isEmpty() || !acceptable(cost)) {
        setReason(reason, QStringLiteral("no keys are made without a password or at this cost"));
        return nullptr;
    }
    QByteArray salt(kSaltBytes, '\0');
    // A fresh salt each time means the same password gives different keys for each call.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1) {
        setReason(reason, QStringLiteral("the keys could not be made"));
        return nullptr;
    }
    return derive(password, salt, cost, reason);
}

std::shared_ptr<const RVPlanKeys> RVPlanKeys::open(const QByteArray &password, const QByteArray &checkValue,
                                                   const RVDictionary &derivation, QString *reason)
{
    if (password.isEmpty()) {
        setReason(reason, QStringLiteral("the password is not available"));
        return nullptr;
    }
    std::shared_ptr<RVPlanKeys> keys;
    if (derivation.isEmpty()) {
        keys = legacy(password);
    } else {
        const QByteArray salt = PlistValue::toData(derivation.value(QLatin1String(kSalt)));
        bool okN = false, okR = false, okP = false;
        // Values are capped before they are narrowed to 32 bits. An r of 2^32 + 8 would otherwise
        // turn into an acceptable 8; capped to 33 it is refused by acceptable().
        const Cost cost{costEntry(derivation.value(QLatin1String(kN)), &okN),
                        uint32_t(std::min<quint64>(costEntry(derivation.value(QLatin1String(kR)), &okR), kMaxR + 1)),
                        uint32_t(std::min<quint64>(costEntry(derivation.value(QLatin1String(kP)), &okP), kMaxP + 1))};
        // The entries come from the destination, so function, number types, salt length and cost
        // are all checked before any memory or time is spent on them.
        if (PlistValue::toString(derivation.value(QLatin1String(kFunction))) != QLatin1String(kScrypt) || !okN || !okR
            || !okP || salt.size() < kMinSaltBytes || salt.size() > kMaxSaltBytes || !acceptable(cost)) {
            setReason(reason, QStringLiteral("the destination names a key derivation this version does not accept"));
            return nullptr;
        }
        keys = derive(password, salt, cost, reason);
        if (!keys)
            return nullptr; // the reason is said
    }
    if (!keys) {
        setReason(reason, QStringLiteral("the keys could not be made"));
        return nullptr;
    }
    // The sizes must agree first because CRYPTO_memcmp reads that many bytes from both buffers;
    // its time does not depend on where they differ. A wrong password and an altered check value
    // give the same reason.
    if (checkValue.size() != keys->m_checkValue.size()
        || CRYPTO_memcmp(checkValue.constData(), keys->m_checkValue.constData(), size_t(checkValue.size())) != 0) {
        setReason(reason, QStringLiteral("the password does not match the backup on the destination"));
        return nullptr;
    }
    return keys;
}
