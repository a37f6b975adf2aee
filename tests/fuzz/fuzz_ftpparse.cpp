// Listing lines from a server: every line is parsed within its bounds, whatever its bytes.
#include "kit/filemanagers/ftpparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // A copy of exactly the given size: any read past it is caught.
    std::unique_ptr<char[]> line(new char[size ? size : 1]);
    memcpy(line.get(), data, size);
    struct ftpparse fp;
    if (ftpparse_at(&fp, line.get(), int(size), 1234567890) == 1) {
        if (fp.namelength < 0 || (fp.namelength > 0 && (fp.name < line.get() || fp.name + fp.namelength > line.get() + size)))
            std::abort();
        if (fp.idkind && (fp.idlength < 0 || fp.id < line.get() || fp.id + fp.idlength > line.get() + size))
            std::abort();
        if (fp.sizekind && fp.size < 0)
            std::abort();
    }
    return 0;
}
