/*
 * Converts a plan's settings between memory, dictionaries and coder archives. A dictionary can be
 * written masked, with credentials replaced; an archive carries them as they are. Filters go
 * through a pair of conversion functions held in one process-wide slot: a load or save copies the
 * pair once with currentConversion() and uses it for both filter lists, so a replacement made
 * meanwhile cannot mix two conversions. A new field has to be added to the two load and the two
 * save methods alike.
 */
#include "kit/info/RVBackupPlanInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Utils/RVCredentialMask.h"
#include "platform/logging/RVLogger.h"

#include <mutex>

namespace {

// The same five characters whatever the password's length, so the masked form does not tell how
// long it is.
constexpr char kPasswordMask[] = "*****";

struct ConversionSlot {
    std::mutex lock;
    RVBackupFilterConversion conversion;
};

// Filters are rebuilt through the filters factory unless a test installs its own conversion.
RVBackupFilterConversion factoryConversion()
{
    RVBackupFilterConversion conversion;
    conversion.toDictionary = [](const RVBackupFilter &filter, bool masked) { return filter.toDictionary(masked); };
    conversion.fromDictionary = [](const RVDictionary &dict) {
        return RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
    };
    return conversion;
}

ConversionSlot &conversionSlot()
{
    // A mutex can be neither copied nor moved, so it is built in place from the empty braces,
    // which stand first because the lock is the first member.
    static ConversionSlot slot{{}, factoryConversion()};
    return slot;
}

// Returns a copy so that the lock is released before any filter code runs; a conversion may then
// call setFilterConversion() itself without deadlock.
RVBackupFilterConversion currentConversion()
{
    ConversionSlot &slot = conversionSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.conversion;
}

// Unset filters give an invalid variant and an empty list an empty array, a difference
// filtersFromList() needs to restore the same state.
QVariant filtersToList(const std::optional<RVBackupFilterList> &filters, bool masked,
                       const RVBackupFilterConversion &conversion)
{
    if (!filters)
        return {};
    RVArray list;
    for (const auto &filter : *filters) {
        // Null filters are passed over, and so are all filters when the function is empty: three
        // filters then give an empty array, not an absent value.
        if (filter && conversion.toDictionary)
            list.append(conversion.toDictionary(*filter, masked));
    }
    return list;
}

std::optional<RVBackupFilterList> filtersFromList(const QVariant &value, const RVBackupFilterConversion &conversion)
{
    if (PlistValue::kindOf(value) != PlistValue::Kind::Array)
        return std::nullopt;
    RVBackupFilterList filters;
    const RVArray list = PlistValue::toArray(value);
    for (const QVariant &element : list) {
        std::shared_ptr<RVBackupFilter> filter;
        if (conversion.fromDictionary)
            filter = conversion.fromDictionary(PlistValue::toDictionary(element));
        // One bad element does not spoil the rest: of three elements with the second unusable, the
        // first and third are kept in order. If all fail, the result is an empty list, not an
        // unset one. The element is masked before it reaches the log.
        if (filter)
            filters.append(filter);
        else
            RVLOG_WARN(QStringLiteral("A plan filter could not be rebuilt and is left out: %1")
                           .arg(PlistValue::describe(RVCredentialMask::maskedValue(element))));
    }
    return filters;
}

} // namespace

// Applies to every plan in the process from the next load or save on. A conversion with empty
// functions is accepted, and filters are then dropped in both directions.
void RVBackupPlanInfo::setFilterConversion(RVBackupFilterConversion conversion)
{
    ConversionSlot &slot = conversionSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.conversion = std::move(conversion);
}

// True from the start, as the slot begins with the factory's pair; false once either function is
// empty.
bool RVBackupPlanInfo::hasFilterConversion()
{
    const RVBackupFilterConversion conversion = currentConversion();
    return bool(conversion.toDictionary) && bool(conversion.fromDictionary);
}

RVDictionary RVBackupPlanInfo::maskedDeviceInfo(const RVDictionary &deviceInfo)
{
    return RVCredentialMask::maskedDictionary(deviceInfo);
}

void RVBackupPlanInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    const RVBackupFilterConversion conversion = currentConversion();
    m_name = PlistValue::toString(dict.value(BACKUPPLANINFO_NAME));
    m_creationDate = PlistValue::toDate(dict.value(BACKUPPLANINFO_CREATIONDATE));
    m_uid = PlistValue::toUInt32(dict.value(BACKUPPLANINFO_UID));
    m_gid = PlistValue::toUInt32(dict.value(BACKUPPLANINFO_GID));
    m_deviceInfo = PlistValue::toDictionary(dict.value(BACKUPPLANINFO_DEVICEINFO));
    m_password = PlistValue::toData(dict.value(BACKUPPLANINFO_PASSWORD));
    m_needsReattach = PlistValue::toBool(dict.value(BACKUPPLANINFO_NEEDSREATTACH));
    m_needsFullScan = PlistValue::toBool(dict.value(BACKUPPLANINFO_NEEDSFULLSCAN));
    m_inclusionFilters = filtersFromList(dict.value(BACKUPPLANINFO_INCLUSIONFILTERS), conversion);
    m_exclusionFilters = filtersFromList(dict.value(BACKUPPLANINFO_EXCLUSIONFILTERS), conversion);
    m_productVersion = PlistValue::toString(dict.value(BACKUPPLANINFO_PRODUCTVERSION));
    m_productCompatibilityVersion = PlistValue::toUInt32(dict.value(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
}

RVDictionary RVBackupPlanInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    const RVBackupFilterConversion conversion = currentConversion();
    // A null name is left out but an empty one is written. Numbers and flags are always written,
    // zero and false included.
    if (!m_name.isNull())
        dict.insert(BACKUPPLANINFO_NAME, m_name);
    if (m_creationDate.isValid())
        dict.insert(BACKUPPLANINFO_CREATIONDATE, PlistValue::fromDate(m_creationDate));
    dict.insert(BACKUPPLANINFO_UID, PlistValue::fromUInt32(m_uid));
    dict.insert(BACKUPPLANINFO_GID, PlistValue::fromUInt32(m_gid));
    // The masked form has this key even when the device info is empty; the unmasked form leaves it
    // out then.
    if (masked)
        dict.insert(BACKUPPLANINFO_DEVICEINFO, maskedDeviceInfo(m_deviceInfo));
    else if (!m_deviceInfo.isEmpty())
        dict.insert(BACKUPPLANINFO_DEVICEINFO, m_deviceInfo);
    const QVariant inclusions = filtersToList(m_inclusionFilters, masked, conversion);
    if (!PlistValue::isAbsent(inclusions))
        dict.insert(BACKUPPLANINFO_INCLUSIONFILTERS, inclusions);
    const QVariant exclusions = filtersToList(m_exclusionFilters, masked, conversion);
    if (!PlistValue::isAbsent(exclusions))
        dict.insert(BACKUPPLANINFO_EXCLUSIONFILTERS, exclusions);
    // Tested for null and not for empty: a password of zero bytes is still a value, and once
    // masked it looks like any other.
    if (!m_password.isNull())
        dict.insert(BACKUPPLANINFO_PASSWORD, masked ? QByteArray(kPasswordMask) : m_password);
    dict.insert(BACKUPPLANINFO_NEEDSREATTACH, PlistValue::fromBool(m_needsReattach));
    dict.insert(BACKUPPLANINFO_NEEDSFULLSCAN, PlistValue::fromBool(m_needsFullScan));
    if (!m_productVersion.isNull())
        dict.insert(BACKUPPLANINFO_PRODUCTVERSION, m_productVersion);
    dict.insert(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, PlistValue::fromUInt32(m_productCompatibilityVersion));
    return dict;
}

// The filter objects are shared with the original, as only their pointers are copied. No id is
// cleared here, unlike in RVBackupDestinationInfo::copy().
std::shared_ptr<RVInfoObject> RVBackupPlanInfo::copy() const
{
    return std::make_shared<RVBackupPlanInfo>(*this);
}

void RVBackupPlanInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    const RVBackupFilterConversion conversion = currentConversion();
    // Keys are asked for in the order encodeWithCoder() writes them, filters before the password,
    // which differs from initWithDictionary(). Keep the two coder methods in step.
    auto next = [&coder](const char *key) { return NSCatCoder::decodeSafeObject(coder, key); };
    m_name = PlistValue::toString(next(BACKUPPLANINFO_NAME));
    m_creationDate = PlistValue::toDate(next(BACKUPPLANINFO_CREATIONDATE));
    m_uid = PlistValue::toUInt32(next(BACKUPPLANINFO_UID));
    m_gid = PlistValue::toUInt32(next(BACKUPPLANINFO_GID));
    m_deviceInfo = PlistValue::toDictionary(next(BACKUPPLANINFO_DEVICEINFO));
    m_inclusionFilters = filtersFromList(next(BACKUPPLANINFO_INCLUSIONFILTERS), conversion);
    m_exclusionFilters = filtersFromList(next(BACKUPPLANINFO_EXCLUSIONFILTERS), conversion);
    m_password = PlistValue::toData(next(BACKUPPLANINFO_PASSWORD));
    m_needsReattach = PlistValue::toBool(next(BACKUPPLANINFO_NEEDSREATTACH));
    m_needsFullScan = PlistValue::toBool(next(BACKUPPLANINFO_NEEDSFULLSCAN));
    m_productVersion = PlistValue::toString(next(BACKUPPLANINFO_PRODUCTVERSION));
    m_productCompatibilityVersion = PlistValue::toUInt32(next(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
}

// Unlike toDictionary(), hands every key to the coder on each call, unset values included, and
// asks for no masking: password, device info and filters go in full, so the archive must be
// handled as a secret.
void RVBackupPlanInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    const RVBackupFilterConversion conversion = currentConversion();
    NSCatCoder::encode(coder, PlistValue::fromString(m_name), BACKUPPLANINFO_NAME);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_creationDate), BACKUPPLANINFO_CREATIONDATE);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_uid), BACKUPPLANINFO_UID);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_gid), BACKUPPLANINFO_GID);
    NSCatCoder::encode(coder, m_deviceInfo.isEmpty() ? QVariant() : QVariant(m_deviceInfo), BACKUPPLANINFO_DEVICEINFO);
    NSCatCoder::encode(coder, filtersToList(m_inclusionFilters, false, conversion), BACKUPPLANINFO_INCLUSIONFILTERS);
    NSCatCoder::encode(coder, filtersToList(m_exclusionFilters, false, conversion), BACKUPPLANINFO_EXCLUSIONFILTERS);
    NSCatCoder::encode(coder, PlistValue::fromData(m_password), BACKUPPLANINFO_PASSWORD);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_needsReattach), BACKUPPLANINFO_NEEDSREATTACH);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_needsFullScan), BACKUPPLANINFO_NEEDSFULLSCAN);
    NSCatCoder::encode(coder, PlistValue::fromString(m_productVersion), BACKUPPLANINFO_PRODUCTVERSION);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_productCompatibilityVersion),
                       BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION);
}

std::shared_ptr<RVBackupPlanInfo> RVBackupPlanInfo::backupPlanInfo()
{
    return std::make_shared<RVBackupPlanInfo>();
}

std::shared_ptr<RVBackupPlanInfo> RVBackupPlanInfo::backupPlanInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVBackupPlanInfo>();
    info->initWithDictionary(dict);
    return info;
}
