#pragma once
// The authentication codes of a secure plan: HMAC-SHA256 under the plan's MAC key (RVPlanKeys).
//
// A stored copy's code is fed its bytes in the order they are written or read. Copies of this
// version are bound to their place (begin with an RVCopyBinding): the code covers a label of
// its own, the plan (its check value, one per plan), the copy's path below the plan folder,
// the version's id and date, the copy's initialisation vector, then its ciphered bytes and at
// last their length, every field preceded by its length, so that a copy moved to another name
// or put in another version's place matches no code. Copies of the last format were coded over
// their vector followed by their ciphered bytes alone (begin without a binding); they are still
// checked that way.
//
// Other codes (a whole version list's) are made the same way from fields of their own:
// beginFields() with a label, then field() for each.
//
// A copy or list whose code does not match was changed after it was stored and is never
// handed out as what was stored.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

// Where a copy of this version belongs.
struct RVCopyBinding {
    QByteArray plan;       // the plan's check value
    QString storedPath;    // the copy's file below the plan folder, as its version list names it
    QString versionId;
    QDateTime versionDate; // the version's creation date, to the whole second as lists keep it
};

class RVCopyAuthenticator {
public:
    static constexpr int CodeLength = 32;

    RVCopyAuthenticator() = default;
    RVCopyAuthenticator(const RVCopyAuthenticator &) = delete;
    RVCopyAuthenticator &operator=(const RVCopyAuthenticator &) = delete;
    ~RVCopyAuthenticator();

    // Starts a code under a 32-byte key for a copy with this vector: with a binding, the code of
    // this version; without, that of the last format. False when the sizes are wrong or the
    // library refuses; update() then does nothing and finish() answers empty.
    bool begin(const QByteArray &macKey, const QByteArray &iv);
    bool begin(const QByteArray &macKey, const QByteArray &iv, const RVCopyBinding &binding);
    // Starts a code of fields under a 32-byte key: the label, then what field() and update() add.
    bool beginFields(const QByteArray &macKey, const char *label);
    bool isActive() const { return m_context != nullptr; }
    // Adds a field: its length (4 bytes, big-endian), then its bytes.
    void field(const QByteArray &bytes);
    void field(const QString &text) { field(text.toUtf8()); }
    // Adds a number (8 bytes, big-endian).
    void number(uint64_t value);
    void update(const void *data, size_t size);
    // The code (CodeLength bytes); empty when any step failed. Ends the code. A copy's code of
    // this version takes the length of the bytes given to update() first.
    QByteArray finish();
    // Whether a code read from a version list is the one computed (in constant time).
    static bool matches(const QByteArray &computed, const QByteArray &stored);
    // The path a binding names, the same however it was spelt: "/" first, no empty or "."
    // components, no "/" last.
    static QString normalizedPath(const QString &path);

private:
    void end();
    void feed(const void *data, size_t size);

    EVP_MAC_CTX *m_context = nullptr;
    bool m_failed = false;
    bool m_countsBytes = false; // a bound copy's code ends with the length of its bytes
    uint64_t m_bytes = 0;
};
