#pragma once
// How the copy engine opens the files it copies from. By default a thread opens them with its
// own rights; a thread that copies on behalf of an account (the daemon uploading a plan's
// files) installs an opener for as long as it does, and every source file is then opened —
// its whole path resolved — with that account's rights, so that nothing is read that the
// account could not read itself, whatever is swapped into the path meanwhile.

#include <functional>

class RVSourceReader {
public:
    // Runs `open` (which answers a descriptor or -1 with errno set) and answers what it answered.
    using Opener = std::function<int(const std::function<int()> &open)>;

    // Installs `opener` for the calling thread until the scope ends (the previous one then comes back).
    class Scope {
    public:
        explicit Scope(Opener opener);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Opener m_previous;
    };

    // Opens a source through the calling thread's opener, or directly when it has none.
    // errno is the one `open` left.
    static int open(const std::function<int()> &open);
};
