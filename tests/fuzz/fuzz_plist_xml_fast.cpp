#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PlistXmlFastReader.h"
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/StrictCompare.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The quick reader may decline anything, but whatever it accepts must read exactly as the
// general reader (and the unescaping that follows it) reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariant quick = PlistXmlFastReader::read(input);
    if (!quick.isValid())
        return 0;
    QString error;
    const QVariant general = PlistTextEscape::unescaped(PropertyList::readData(input, &error));
    if (!general.isValid()) {
        std::fprintf(stderr, "the quick reader accepts what the general one refuses: %s\n", qPrintable(error));
        std::abort();
    }
    const QString difference = StrictCompare::differenceText(general, quick);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "the readers differ: %s\n", qPrintable(difference));
        std::abort();
    }
    return 0;
}
