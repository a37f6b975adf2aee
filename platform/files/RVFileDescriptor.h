#pragma once
// Owns one open file descriptor and closes it when it goes away.

#include <unistd.h>

class RVFileDescriptor {
public:
    explicit RVFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~RVFileDescriptor() { reset(); }
    RVFileDescriptor(RVFileDescriptor &&other) noexcept : m_fd(other.release()) {}
    RVFileDescriptor &operator=(RVFileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    RVFileDescriptor(const RVFileDescriptor &) = delete;
    RVFileDescriptor &operator=(const RVFileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
