#pragma once
// The authentication code of one stored copy of a secure plan: HMAC-SHA256 under the plan's
// MAC key (RVPlanKeys) over the copy's initialisation vector followed by its ciphered bytes,
// fed in the order they are written or read. A copy whose code does not match was changed
// after it was stored and is never handed out as the file.

#include <QByteArray>

#include <cstddef>

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

class RVCopyAuthenticator {
public:
    static constexpr int CodeLength = 32;

    RVCopyAuthenticator() = default;
    RVCopyAuthenticator(const RVCopyAuthenticator &) = delete;
    RVCopyAuthenticator &operator=(const RVCopyAuthenticator &) = delete;
    ~RVCopyAuthenticator();

    // Starts a code under a 32-byte key for a copy with this vector. False when the sizes are
    // wrong or the library refuses; update() then does nothing and finish() answers empty.
    bool begin(const QByteArray &macKey, const QByteArray &iv);
    bool isActive() const { return m_context != nullptr; }
    void update(const void *data, size_t size);
    // The code (CodeLength bytes); empty when any step failed. Ends the code.
    QByteArray finish();
    // Whether a code read from a version list is the one computed (in constant time).
    static bool matches(const QByteArray &computed, const QByteArray &stored);

private:
    void end();

    EVP_MAC_CTX *m_context = nullptr;
    bool m_failed = false;
};
