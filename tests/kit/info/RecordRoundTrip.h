#pragma once
// Codes a record with a keyed or a sequential coder and decodes a fresh one from the archive.

#include "platform/coding/RVKeyedCoder.h"
#include "platform/coding/RVSequentialCoder.h"

#include <memory>

template <typename Record>
std::shared_ptr<Record> codedRoundTrip(const Record &record, bool keyed, QVariant *archive = nullptr)
{
    std::unique_ptr<RVCoder> out;
    if (keyed)
        out = std::make_unique<RVKeyedCoder>();
    else
        out = std::make_unique<RVSequentialCoder>();
    record.encodeWithCoder(*out);
    if (archive)
        *archive = out->archive();
    auto in = out->makeDecoder(out->archive());
    auto back = std::make_shared<Record>();
    back->initWithCoder(*in);
    return back;
}
