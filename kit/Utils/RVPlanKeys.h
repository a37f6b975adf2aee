#pragma once
// The keys of a secure plan's copies, made from the plan's password bytes.
//
// Plans derive them with scrypt from the password bytes and a random salt. The salt and the
// cost are kept with the plan's settings on the destination (the "KeyDerivation" entry), next
// to a check value that tells a right password from a wrong one: an HMAC-SHA256 of a fixed
// label under a key of its own, which says nothing about the other keys. One derivation gives
// three keys: the cipher key of the copies (AES-256-CTR, a stream mode several times faster
// than CFB), the key of each copy's authentication code (HMAC-SHA256 over its vector and its
// ciphered bytes) and the key of the check value. Guessing a password from the destination
// costs a whole derivation per guess.
//
// Destinations written by older builds keep no derivation: there the password bytes are the
// cipher key itself, copies are ciphered with AES-256-CFB128, the check value is the
// password's SHA-256 and copies carry no authentication code. Such destinations stay readable
// and writable as they are.
//
// Derivation entries come from destinations: a function, salt or cost this build does not
// accept is refused, never tried. A cost is accepted up to 256 MiB of memory and four times the
// default's work (N·r·p up to 2^21, about a second), whole numbers only. Every derivation waits
// for its turn (RVKeyDerivationTurns: one account at a time, a few at once in the process); one
// whose turn does not come in time is not made and says so.

#include "platform/values/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct evp_cipher_st;

class RVPlanKeys {
public:
    struct Cost {
        uint64_t n = 0; // a power of two
        uint32_t r = 0;
        uint32_t p = 0;
    };
    // The cost of new derivations: a fraction of a second on an ordinary machine.
    static Cost defaultCost();

    // New keys under a fresh salt. Null, with the reason in *reason, when the password is empty,
    // the library fails or the turn to derive did not come.
    static std::shared_ptr<const RVPlanKeys> create(const QByteArray &password, Cost cost = defaultCost(),
                                                    QString *reason = nullptr);
    // The keys that open a destination's settings: `checkValue` is their "Password" entry,
    // `derivation` their "KeyDerivation" entry (empty on destinations of older builds). Null,
    // with the reason in *reason, when the password does not match or the entry is refused.
    static std::shared_ptr<const RVPlanKeys> open(const QByteArray &password, const QByteArray &checkValue,
                                                  const RVDictionary &derivation, QString *reason = nullptr);

    // The keys of a destination written by an older build: the 32 password bytes are the
    // cipher key, their SHA-256 the check value. Null for other sizes.
    static std::shared_ptr<const RVPlanKeys> olderFormat(const QByteArray &password) { return legacy(password); }

    RVPlanKeys(const RVPlanKeys &) = delete;
    RVPlanKeys &operator=(const RVPlanKeys &) = delete;
    ~RVPlanKeys();

    // Whether each copy carries an authentication code (false on destinations of older builds).
    bool authenticatesCopies() const { return !m_macKey.isEmpty(); }
    // 32 bytes each; the MAC key is empty when copies carry no code.
    const QByteArray &cipherKey() const { return m_cipherKey; }
    // The cipher of the copies: AES-256-CTR where copies are authenticated, AES-256-CFB128 on
    // destinations of older versions.
    const evp_cipher_st *cipher() const;
    const QByteArray &macKey() const { return m_macKey; }
    // What the settings file on the destination keeps as "Password".
    const QByteArray &checkValue() const { return m_checkValue; }
    // What it keeps as "KeyDerivation"; empty for destinations of older builds.
    const RVDictionary &derivation() const { return m_derivation; }

private:
    RVPlanKeys() = default;
    static std::shared_ptr<RVPlanKeys> derive(const QByteArray &password, const QByteArray &salt, Cost cost,
                                              QString *reason);
    static std::shared_ptr<RVPlanKeys> legacy(const QByteArray &password);

    QByteArray m_cipherKey;
    QByteArray m_macKey;
    QByteArray m_checkValue;
    RVDictionary m_derivation;
};
