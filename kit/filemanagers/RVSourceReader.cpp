#include "kit/filemanagers/RVSourceReader.h"

#include <cerrno>

namespace {
thread_local RVSourceReader::Opener t_opener;
} // namespace

RVSourceReader::Scope::Scope(Opener opener) : m_previous(std::move(t_opener))
{
    t_opener = std::move(opener);
}

RVSourceReader::Scope::~Scope()
{
    t_opener = std::move(m_previous);
}

int RVSourceReader::open(const std::function<int()> &open)
{
    if (!t_opener)
        return open();
    int error = 0;
    const int fd = t_opener([&] {
        const int result = open();
        error = result < 0 ? errno : 0;
        return result;
    });
    // Giving the rights back may have changed errno on the way out.
    errno = fd < 0 ? (error ? error : EACCES) : 0;
    return fd;
}
