/*
 * Moves a plan's live state between its fields, a property-list dictionary and a coded archive.
 * The dictionary form leaves out invalid dates, a missing transfer record and two zero counters,
 * and finds everything by key. The archive form writes a fixed run of values, and the reading and
 * writing methods must go through it in the same order because sequential archives have nothing
 * but position to go by. Each form starts with the base class part, and the transfer record is
 * nested in it as a record of its own.
 */
#include "kit/info/RVBackupPlanProperties.h"

#include "kit/AppleCategories/NSCatCoder.h"

// Assigns every field, so a key missing from the dictionary replaces the old value with whatever
// the converter gives for an absent one; nothing from an earlier state survives in this class's
// fields.
void RVBackupPlanProperties::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_creationDate = PlistValue::toDate(dict.value(BACKUPPLANPROPERTIES_CREATIONDATE));
    m_lastUpdateTime = PlistValue::toDate(dict.value(BACKUPPLANPROPERTIES_LASTUPDATETIME));
    m_scannedFiles = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_SCANNEDFILES));
    m_storedFilesCount = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_STOREDFILESCOUNT));
    m_storedFilesBytes = PlistValue::toUInt64(dict.value(BACKUPPLANPROPERTIES_STOREDFILESBYTES));
    m_pendingFilesCount = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT));
    m_pendingFilesBytes = PlistValue::toUInt64(dict.value(BACKUPPLANPROPERTIES_PENDINGFILESBYTES));
    m_deviceFreeSpace = PlistValue::toUInt64(dict.value(BACKUPPLANPROPERTIES_DEVICEFREESPACE));
    // The transfer record is built anew instead of being updated in place, so a holder of the
    // previous record keeps that one unchanged.
    m_transferInfo = RVTransferInfo::transferInfoWithDictionary(
        PlistValue::toDictionary(dict.value(BACKUPPLANPROPERTIES_TRANSFERINFO)));
    m_connected = PlistValue::toBool(dict.value(BACKUPPLANPROPERTIES_CONNECTED));
    m_backupPlanErrors = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_BACKUPPLANERRORS));
    m_scanState = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_SCANSTATE));
    m_backupState = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_BACKUPSTATE));
    m_pauseState = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_PAUSESTATE));
    // Read as a boolean although toDictionary writes the number 0 or 1 for it; the next flag is
    // written as a real boolean and goes through the same conversion.
    m_reattachInProgress = PlistValue::toBool(dict.value(BACKUPPLANPROPERTIES_REATTACHINPROGRESS));
    m_isInconsistentBackup = PlistValue::toBool(dict.value(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP));
    m_failedFilesCount = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_FAILEDFILESCOUNT));
    m_waitingFolders = PlistValue::toUInt32(dict.value(BACKUPPLANPROPERTIES_WAITINGFOLDERS));
}

// The masked flag matters only to the base class and the nested transfer record; this class's own
// values come out the same either way.
RVDictionary RVBackupPlanProperties::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    // An invalid date has no key at all, so a reader can tell a plan that was never updated from
    // one with a date.
    if (m_creationDate.isValid())
        dict.insert(BACKUPPLANPROPERTIES_CREATIONDATE, PlistValue::fromDate(m_creationDate));
    if (m_lastUpdateTime.isValid())
        dict.insert(BACKUPPLANPROPERTIES_LASTUPDATETIME, PlistValue::fromDate(m_lastUpdateTime));
    // From here on counters are written even when they are 0, unlike the two at the end of the
    // method.
    dict.insert(BACKUPPLANPROPERTIES_SCANNEDFILES, PlistValue::fromUInt32(m_scannedFiles));
    dict.insert(BACKUPPLANPROPERTIES_STOREDFILESCOUNT, PlistValue::fromUInt32(m_storedFilesCount));
    dict.insert(BACKUPPLANPROPERTIES_STOREDFILESBYTES, PlistValue::fromUInt64(m_storedFilesBytes));
    dict.insert(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, PlistValue::fromUInt32(m_pendingFilesCount));
    dict.insert(BACKUPPLANPROPERTIES_PENDINGFILESBYTES, PlistValue::fromUInt64(m_pendingFilesBytes));
    dict.insert(BACKUPPLANPROPERTIES_DEVICEFREESPACE, PlistValue::fromUInt64(m_deviceFreeSpace));
    // Without a record the key is left out, and initWithDictionary then yields an empty record, so
    // a null pointer does not survive a round trip through the dictionary.
    if (m_transferInfo)
        dict.insert(BACKUPPLANPROPERTIES_TRANSFERINFO, m_transferInfo->toDictionary(masked));
    dict.insert(BACKUPPLANPROPERTIES_CONNECTED, PlistValue::fromBool(m_connected));
    dict.insert(BACKUPPLANPROPERTIES_BACKUPPLANERRORS, PlistValue::fromUInt32(m_backupPlanErrors));
    dict.insert(BACKUPPLANPROPERTIES_SCANSTATE, PlistValue::fromUInt32(m_scanState));
    dict.insert(BACKUPPLANPROPERTIES_BACKUPSTATE, PlistValue::fromUInt32(m_backupState));
    dict.insert(BACKUPPLANPROPERTIES_PAUSESTATE, PlistValue::fromUInt32(m_pauseState));
    // Stays a number while the connected and inconsistent flags are booleans; changing the type
    // would alter the dictionary that readers receive.
    dict.insert(BACKUPPLANPROPERTIES_REATTACHINPROGRESS, PlistValue::fromUInt32(m_reattachInProgress ? 1 : 0));
    dict.insert(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP, PlistValue::fromBool(m_isInconsistentBackup));
    // Zero means no key: with 3 failed files and 0 waiting folders the dictionary gains
    // FailedFilesCount = 3 and no WaitingFolders.
    if (m_failedFilesCount)
        dict.insert(BACKUPPLANPROPERTIES_FAILEDFILESCOUNT, PlistValue::fromUInt32(m_failedFilesCount));
    if (m_waitingFolders)
        dict.insert(BACKUPPLANPROPERTIES_WAITINGFOLDERS, PlistValue::fromUInt32(m_waitingFolders));
    return dict;
}

std::shared_ptr<RVInfoObject> RVBackupPlanProperties::copy() const
{
    // The copy constructor takes over every field including the base class part, but of the
    // transfer record only the pointer, so a change made inside the record shows in both objects.
    // Give the copy a new record through setTransferInfo before altering it separately.
    return std::make_shared<RVBackupPlanProperties>(*this);
}

// Mirrors encodeWithCoder call for call. A value added, dropped or moved here needs the same
// change there, otherwise a sequential archive hands every later field its neighbour's value. The
// failed file and waiting folder counts are not part of the archive and keep what the object held
// before, 0 in a new one.
void RVBackupPlanProperties::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    // Each call consumes one value of a sequential archive, so these lines cannot be reordered,
    // even though the keys make them look independent.
    auto next = [&coder](const char *key) { return NSCatCoder::decodeSafeObject(coder, key); };
    m_creationDate = PlistValue::toDate(next(BACKUPPLANPROPERTIES_CREATIONDATE));
    m_lastUpdateTime = PlistValue::toDate(next(BACKUPPLANPROPERTIES_LASTUPDATETIME));
    m_scannedFiles = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_SCANNEDFILES));
    // Stored counts come before pending ones here, the reverse of the order in which the class
    // declares the fields; the archive order is the one that counts.
    m_storedFilesCount = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_STOREDFILESCOUNT));
    m_storedFilesBytes = PlistValue::toUInt64(next(BACKUPPLANPROPERTIES_STOREDFILESBYTES));
    m_pendingFilesCount = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT));
    m_pendingFilesBytes = PlistValue::toUInt64(next(BACKUPPLANPROPERTIES_PENDINGFILESBYTES));
    m_deviceFreeSpace = PlistValue::toUInt64(next(BACKUPPLANPROPERTIES_DEVICEFREESPACE));
    // The record takes its place between the free space and the connected flag, and is read by the
    // counterpart of the encodeRecord call in the writer.
    m_transferInfo = NSCatCoder::decodeRecord<RVTransferInfo>(coder, BACKUPPLANPROPERTIES_TRANSFERINFO);
    m_connected = PlistValue::toBool(next(BACKUPPLANPROPERTIES_CONNECTED));
    m_backupPlanErrors = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_BACKUPPLANERRORS));
    m_scanState = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_SCANSTATE));
    m_backupState = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_BACKUPSTATE));
    m_pauseState = PlistValue::toUInt32(next(BACKUPPLANPROPERTIES_PAUSESTATE));
    m_reattachInProgress = PlistValue::toBool(next(BACKUPPLANPROPERTIES_REATTACHINPROGRESS));
    // The boolean conversion covers both archive kinds, since this flag arrives as a number from a
    // keyed archive and as a boolean from a sequential one.
    m_isInconsistentBackup = PlistValue::toBool(next(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP));
}

void RVBackupPlanProperties::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    // Dates are written without the validity test that toDictionary makes, because a skipped value
    // would move all the following ones forward by one place in a sequential archive.
    NSCatCoder::encode(coder, PlistValue::fromDate(m_creationDate), BACKUPPLANPROPERTIES_CREATIONDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_lastUpdateTime), BACKUPPLANPROPERTIES_LASTUPDATETIME);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_scannedFiles), BACKUPPLANPROPERTIES_SCANNEDFILES);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_storedFilesCount), BACKUPPLANPROPERTIES_STOREDFILESCOUNT);
    NSCatCoder::encode(coder, PlistValue::fromUInt64(m_storedFilesBytes), BACKUPPLANPROPERTIES_STOREDFILESBYTES);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_pendingFilesCount), BACKUPPLANPROPERTIES_PENDINGFILESCOUNT);
    NSCatCoder::encode(coder, PlistValue::fromUInt64(m_pendingFilesBytes), BACKUPPLANPROPERTIES_PENDINGFILESBYTES);
    NSCatCoder::encode(coder, PlistValue::fromUInt64(m_deviceFreeSpace), BACKUPPLANPROPERTIES_DEVICEFREESPACE);
    // Called even when there is no record, so the reader's matching decodeRecord call always has a
    // counterpart.
    NSCatCoder::encodeRecord(coder, m_transferInfo, BACKUPPLANPROPERTIES_TRANSFERINFO);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_connected), BACKUPPLANPROPERTIES_CONNECTED);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_backupPlanErrors), BACKUPPLANPROPERTIES_BACKUPPLANERRORS);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_scanState), BACKUPPLANPROPERTIES_SCANSTATE);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_backupState), BACKUPPLANPROPERTIES_BACKUPSTATE);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_pauseState), BACKUPPLANPROPERTIES_PAUSESTATE);
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_reattachInProgress ? 1 : 0),
                       BACKUPPLANPROPERTIES_REATTACHINPROGRESS);
    // Keyed archives carry this flag as the integer 0 or 1, sequential ones as a boolean.
    const QVariant inconsistent = coder.allowsKeyedCoding()
                                      ? PlistValue::fromUInt32(m_isInconsistentBackup ? 1 : 0)
                                      : PlistValue::fromBool(m_isInconsistentBackup);
    NSCatCoder::encode(coder, inconsistent, BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP);
}
