#include "app/Core/RVTransferProgress.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "kit/info/RVTransferInfo.h"

#include <algorithm>
#include <cmath>

namespace {

quint64 number(const RVDictionary &info, const char *key)
{
    return PlistValue::toUInt64(info.value(QString::fromLatin1(key)));
}

} // namespace

void RVTransferProgress::reset()
{
    *this = RVTransferProgress();
}

RVTransferProgress::Progress RVTransferProgress::update(const RVDictionary &info)
{
    const qint64 speedValue = PlistValue::toInt64(info.value(QString::fromLatin1(TRANSFERINFO_TRANSFERSPEEDBPS)));
    const bool countsFiles = speedValue < 0;
    quint64 done = number(info, countsFiles ? TRANSFERINFO_TRANSFERREDFILESCOUNT : TRANSFERINFO_TRANSFERREDBYTES);
    const quint64 total = number(info, countsFiles ? TRANSFERINFO_TRANSFERFILESCOUNT : TRANSFERINFO_TOTALBYTES);
    const quint64 pending = number(info, countsFiles ? TRANSFERINFO_PENDINGFILESCOUNT : TRANSFERINFO_PENDINGFILESBYTES);
    const double speed = std::abs(double(speedValue));
    if (countsFiles != m_countsFiles) {
        // Files and bytes do not add up: the work done is counted again in the new unit, the
        // fraction shown stays.
        m_countsFiles = countsFiles;
        m_doneBefore = 0;
        m_lastDone = 0;
    }
    done = std::min(done, total);
    if (done < m_lastDone)
        m_doneBefore += m_lastDone; // the daemon began a new set of files
    m_lastDone = done;

    const quint64 passDone = m_doneBefore + done;
    const quint64 remaining = std::max(total - done, pending);
    if (passDone + remaining > 0)
        m_percent = std::max(m_percent, 100.0 * double(passDone) / double(passDone + remaining));
    m_percent = std::min(m_percent, 100.0);

    Progress progress;
    progress.percent = m_percent;
    const quint32 whole = quint32(std::trunc(m_percent));
    if (speed == 0 || passDone == 0) {
        progress.text = RVAppStrings::text("%1% Completed (Computing time remaining)").arg(whole);
    } else {
        // Less than a second left is still time left: never "0 seconds" while work remains.
        const double seconds = remaining == 0 ? 0.0 : std::max(1.0, double(remaining) / speed);
        progress.text = RVAppStrings::text("%1% Completed (%2 remaining)").arg(whole).arg(RVConversionUtilities::timeToString(seconds));
    }
    return progress;
}
