#pragma once
// The digest kept with each stored copy: 128-bit XXH3 of the copy's data as stored (ciphered
// on a secure plan), in its canonical 16-byte form. It tells a copy damaged on its
// way to or on the destination (a power cut that leaves a named file empty or zero-filled, a
// failing disk) from a good one, at a cost close to reading the bytes once; it is no
// protection against someone who changes copies on purpose.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

class RVContentDigest {
public:
    static constexpr int Length = 16;

    RVContentDigest();
    ~RVContentDigest();
    RVContentDigest(const RVContentDigest &) = delete;
    RVContentDigest &operator=(const RVContentDigest &) = delete;

    void reset();
    void update(const void *data, size_t size);
    // Bytes seen since the last reset.
    uint64_t bytes() const { return m_bytes; }
    // The digest of the bytes seen since the last reset.
    QByteArray digest() const;

    static QByteArray of(const QByteArray &data);

private:
    struct State;
    std::unique_ptr<State> m_state;
    uint64_t m_bytes = 0;
};
