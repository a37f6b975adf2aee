#pragma once
// Dates to and from the 1904-based date records of catalog information.

#include "kit/DirScanner/RVCatalogInfo.h"

#include <QDateTime>

// 1904-01-01 00:00:00 +0000, made once and kept for the life of the process.
const QDateTime &dateForJan1904();

namespace RVDateUtilities {

// The date (high seconds * 2^32 + low seconds) seconds after 1904-01-01 (the fraction is not
// used), or a null date for an all-zero record.
QDateTime dateWithUTCDateTime(const RVUTCDateTime &date);

// The record of a date: whole seconds since 1904-01-01 and the rest in 1/65536 second, both
// truncated toward zero. A null date, and a date the record cannot hold (before 1904 or past
// its 48 bits of seconds), give an all-zero record.
RVUTCDateTime toUTCDateTime(const QDateTime &date);

} // namespace RVDateUtilities
