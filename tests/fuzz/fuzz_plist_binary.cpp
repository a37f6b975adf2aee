#include "platform/plist/PlistBinaryReader.h"
#include "tests/fuzz/FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Most inputs would fail the header check; give every input a valid header so that the
    // fuzzer spends its time on the trailer, the offsets and the objects.
    QByteArray input("bplist00");
    input.append(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QVariant value = PlistBinaryReader().read(input, &error);
    if (!value.isValid() && error.isEmpty())
        std::abort();
    checkXmlRoundTrip(value);
    return 0;
}
