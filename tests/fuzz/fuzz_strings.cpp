#include "platform/plist/StringsFileReader.h"
#include "tests/fuzz/FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QVariant value = StringsFileReader().read(input, &error);
    if (!value.isValid() && error.isEmpty())
        std::abort();
    checkXmlRoundTrip(value);
    return 0;
}
