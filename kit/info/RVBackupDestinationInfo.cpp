/*
 * Turns the description of a backup destination into a dictionary or a coder archive and back.
 * Plain fields map key by key; the plans are nested records, each of which writes and reads its
 * own part. On loading, makePlanRecord() supplies an empty record from the maker installed with
 * setBackupPlanRecordMaker(), or an RVPlanDictionaryRecord when there is none, and the record then
 * fills itself. The maker is shared by the whole process, so it has to be installed before the
 * first load that needs typed records.
 */
#include "kit/info/RVBackupDestinationInfo.h"

#include "kit/AppleCategories/NSCatArray.h"
#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/info/RVBackupPlanInfo.h"

#include <mutex>

namespace {

// A plan record kept as the dictionary it arrived as, for processes that have no class for
// such records. Its masked form hides every credential the dictionary may hold.
class RVPlanDictionaryRecord final : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVPlanDictionaryRecord"); }
    void initWithDictionary(const RVDictionary &dict) override
    {
        RVInfoObject::initWithDictionary(dict);
        // Kept whole beside what the base class reads, so keys this process knows nothing of
        // survive a load and a save.
        m_dict = dict;
    }
    RVDictionary toDictionary(bool masked) const override
    {
        // The unmasked form is the stored dictionary itself, not one rebuilt from the base class,
        // so a change made to base fields after loading does not show in it.
        if (!masked)
            return m_dict;
        RVDictionary out = RVBackupPlanInfo::maskedDeviceInfo(m_dict);
        return out;
    }
    std::shared_ptr<RVInfoObject> copy() const override { return std::make_shared<RVPlanDictionaryRecord>(*this); }
    void initWithCoder(RVCoder &coder) override
    {
        // The whole dictionary travels as one object.
        initWithDictionary(PlistValue::toDictionary(NSCatCoder::decodeSafeObject(coder, QStringLiteral("dictionary"))));
    }
    // Neither coder method calls its base class version: the base fields come back through
    // initWithDictionary() when the archive is read. Both must keep using the same key.
    void encodeWithCoder(RVCoder &coder) const override
    {
        NSCatCoder::encode(coder, m_dict, QStringLiteral("dictionary"));
    }

private:
    RVDictionary m_dict;
};

struct MakerSlot {
    std::mutex lock;
    std::function<std::shared_ptr<RVInfoObject>()> maker;
};

// The slot is built on the first call, which C++ makes thread-safe, so a maker can be installed
// even from a static initialiser in another source file.
MakerSlot &makerSlot()
{
    static MakerSlot slot;
    return slot;
}

// Does not return null: an empty maker and a maker that returns null both end in the dictionary
// record, so callers use the result unchecked.
std::shared_ptr<RVInfoObject> makePlanRecord()
{
    std::function<std::shared_ptr<RVInfoObject>()> maker;
    {
        MakerSlot &slot = makerSlot();
        std::lock_guard<std::mutex> guard(slot.lock);
        // Copied under the lock and called after its release; the mutex is not recursive, so a
        // maker that called setBackupPlanRecordMaker() while it was held could deadlock.
        maker = slot.maker;
    }
    std::shared_ptr<RVInfoObject> record = maker ? maker() : nullptr;
    return record ? record : std::make_shared<RVPlanDictionaryRecord>();
}

} // namespace

// The last maker installed wins, and an empty one brings back the dictionary record. Records built
// earlier keep their class.
void RVBackupDestinationInfo::setBackupPlanRecordMaker(std::function<std::shared_ptr<RVInfoObject>()> maker)
{
    MakerSlot &slot = makerSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.maker = std::move(maker);
}

void RVBackupDestinationInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_deviceIsConnected = PlistValue::toBool(dict.value(BACKUPDESTINATIONINFO_DEVICEISCONNECTED));
    const QVariant plans = dict.value(BACKUPDESTINATIONINFO_BACKUPPLANS);
    // A value that is not an array leaves the plans unset, which differs from an empty array: that
    // one gives a list with no plans.
    if (PlistValue::kindOf(plans) == PlistValue::Kind::Array) {
        RVBackupPlanRecordList records;
        for (const QVariant &element : PlistValue::toArray(plans)) {
            auto record = makePlanRecord();
            record->initWithDictionary(PlistValue::toDictionary(element));
            records.append(record);
        }
        m_backupPlans = std::move(records);
    } else {
        m_backupPlans.reset();
    }
    m_diskSpaceInfoIsAvail = PlistValue::toBool(dict.value(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL));
    m_freeDiskSpace = PlistValue::toUInt64(dict.value(BACKUPDESTINATIONINFO_FREEDISKSPACE));
    m_totalDiskSpace = PlistValue::toUInt64(dict.value(BACKUPDESTINATIONINFO_TOTALDISKSPACE));
    m_permissions = PlistValue::toInt32(dict.value(BACKUPDESTINATIONINFO_PERMISSIONS));
    m_unreadableBackupPlans = NSCatArray::toStrings(dict.value(BACKUPDESTINATIONINFO_UNREADABLEBACKUPPLANS));
}

RVDictionary RVBackupDestinationInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    dict.insert(BACKUPDESTINATIONINFO_DEVICEISCONNECTED, PlistValue::fromBool(m_deviceIsConnected));
    if (m_backupPlans)
        dict.insert(BACKUPDESTINATIONINFO_BACKUPPLANS, NSCatArray::toDictionary(*m_backupPlans, masked));
    dict.insert(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL, PlistValue::fromBool(m_diskSpaceInfoIsAvail));
    dict.insert(BACKUPDESTINATIONINFO_FREEDISKSPACE, PlistValue::fromUInt64(m_freeDiskSpace));
    dict.insert(BACKUPDESTINATIONINFO_TOTALDISKSPACE, PlistValue::fromUInt64(m_totalDiskSpace));
    dict.insert(BACKUPDESTINATIONINFO_PERMISSIONS, PlistValue::fromInt32(m_permissions));
    if (!m_unreadableBackupPlans.isEmpty())
        dict.insert(BACKUPDESTINATIONINFO_UNREADABLEBACKUPPLANS, NSCatArray::fromStrings(m_unreadableBackupPlans));
    return dict;
}

// Since the records are shared, a change inside one shows in both objects, while setBackupPlans()
// on one leaves the other's list as it was.
std::shared_ptr<RVInfoObject> RVBackupDestinationInfo::copy() const
{
    auto other = std::make_shared<RVBackupDestinationInfo>(*this);
    other->setId(QString());
    return other;
}

void RVBackupDestinationInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    m_deviceIsConnected =
        PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_DEVICEISCONNECTED));
    const QVariant plans = NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_BACKUPPLANS);
    if (PlistValue::kindOf(plans) == PlistValue::Kind::Array) {
        RVBackupPlanRecordList records;
        for (const QVariant &archive : PlistValue::toArray(plans)) {
            // Each element is an archive of its own with its own decoder. The record made here
            // must be of the kind that wrote it: RVBackupPlanInfo stores one key per field, the
            // dictionary record a single object.
            auto nested = coder.makeDecoder(archive);
            auto record = makePlanRecord();
            record->initWithCoder(*nested);
            records.append(record);
        }
        m_backupPlans = std::move(records);
    } else {
        m_backupPlans.reset();
    }
    m_diskSpaceInfoIsAvail =
        PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL));
    m_freeDiskSpace = PlistValue::toUInt64(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_FREEDISKSPACE));
    m_totalDiskSpace = PlistValue::toUInt64(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_TOTALDISKSPACE));
    m_permissions = PlistValue::toInt32(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_PERMISSIONS));
    m_unreadableBackupPlans = NSCatArray::toStrings(NSCatCoder::decodeSafeObject(coder, BACKUPDESTINATIONINFO_UNREADABLEBACKUPPLANS));
}

void RVBackupDestinationInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_deviceIsConnected), BACKUPDESTINATIONINFO_DEVICEISCONNECTED);
    // Stays an invalid variant when the plans are unset; an empty list becomes an empty array, so
    // the two states remain distinct.
    QVariant plans;
    if (m_backupPlans) {
        RVArray archives;
        for (const auto &record : *m_backupPlans) {
            auto nested = coder.makeEncoder();
            // A null record still adds the archive of an unused encoder, so three entries with a
            // null in the middle give three archives.
            if (record)
                record->encodeWithCoder(*nested);
            archives.append(nested->archive());
        }
        plans = archives;
    }
    NSCatCoder::encode(coder, plans, BACKUPDESTINATIONINFO_BACKUPPLANS);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_diskSpaceInfoIsAvail), BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL);
    NSCatCoder::encode(coder, PlistValue::fromUInt64(m_freeDiskSpace), BACKUPDESTINATIONINFO_FREEDISKSPACE);
    NSCatCoder::encode(coder, PlistValue::fromUInt64(m_totalDiskSpace), BACKUPDESTINATIONINFO_TOTALDISKSPACE);
    NSCatCoder::encode(coder, PlistValue::fromInt32(m_permissions), BACKUPDESTINATIONINFO_PERMISSIONS);
    if (!m_unreadableBackupPlans.isEmpty())
        NSCatCoder::encode(coder, NSCatArray::fromStrings(m_unreadableBackupPlans), BACKUPDESTINATIONINFO_UNREADABLEBACKUPPLANS);
}

std::shared_ptr<RVBackupDestinationInfo> RVBackupDestinationInfo::backupDestinationInfo()
{
    return std::make_shared<RVBackupDestinationInfo>();
}

std::shared_ptr<RVBackupDestinationInfo> RVBackupDestinationInfo::backupDestinationInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVBackupDestinationInfo>();
    info->initWithDictionary(dict);
    return info;
}
