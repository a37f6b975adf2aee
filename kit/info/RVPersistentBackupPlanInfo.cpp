/*
 * Turns a plan's description into a property list dictionary, a coder stream or a settings file in
 * the plan's folder, and back. A store takes the unmasked dictionary, escapes its text, makes XML
 * of it and gives the bytes to the device's file manager; a load goes the opposite way and ends in
 * applyLoadingRules, which initWithDictionary shares. The coder pair keeps its own field list, so
 * a change to the dictionary form does not reach it. Both outgoing forms strip secrets from the
 * device settings, while the object in memory keeps them as they were set.
 */
#include "kit/info/RVPersistentBackupPlanInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVCredentialMask.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PropertyList.h"

namespace {

// Filters travel through the plan definition's installed conversion.
RVArray filtersToArray(const RVBackupFilterList &filters, bool masked)
{
    // A scratch plan does the work, so the filter format stays the one RVBackupPlanInfo writes.
    // Exclusion filters pass through here too: the inclusion key is only a slot in the scratch
    // plan, and the caller files the returned list under the key it needs.
    RVBackupPlanInfo plan;
    plan.setInclusionFilters(filters);
    return PlistValue::toArray(plan.toDictionary(masked).value(QString::fromLatin1(BACKUPPLANINFO_INCLUSIONFILTERS)));
}

// Entries no known filter class reads are left out.
RVBackupFilterList filtersFromArray(const RVArray &array)
{
    // The way back through the same slot, for both kinds of filters. The result is a list even
    // when the plan took none, so a caller that must tell an absent list from an empty one has to
    // look at the entry before calling.
    RVBackupPlanInfo plan;
    RVDictionary dict;
    dict.insert(QString::fromLatin1(BACKUPPLANINFO_INCLUSIONFILTERS), array);
    plan.initWithDictionary(dict);
    return plan.inclusionFilters().value_or(RVBackupFilterList());
}

// Rebuilds the value from the top down and leaves the original untouched. Only dictionary keys
// decide what is dropped; the walk goes through arrays as well, so a dictionary inside a list is
// cleaned like one at the top.
QVariant withoutSecrets(const QVariant &value)
{
    if (PlistValue::kindOf(value) == PlistValue::Kind::Dictionary) {
        RVDictionary out;
        const RVDictionary dict = value.toMap();
        // A secret key loses its whole entry, whatever its value holds. With "Password" as a
        // secret key, {"Login": {"User": "u", "Password": "p"}} becomes {"Login": {"User": "u"}}:
        // "Login" is kept, and its value is cleaned by the recursive call.
        for (auto it = dict.constBegin(); it != dict.constEnd(); ++it)
            if (!RVCredentialMask::isSecretKey(it.key()))
                out.insert(it.key(), withoutSecrets(it.value()));
        return out;
    }
    // Items are cleaned but not removed, so the list keeps its length and order, and an item that
    // loses all its entries stays as an empty dictionary.
    if (PlistValue::kindOf(value) == PlistValue::Kind::Array) {
        RVArray out;
        for (const QVariant &item : value.toList())
            out.append(withoutSecrets(item));
        return out;
    }
    return value;
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

std::shared_ptr<RVPersistentBackupPlanInfo> RVPersistentBackupPlanInfo::persistentBackupPlanInfo()
{
    return std::make_shared<RVPersistentBackupPlanInfo>();
}

std::shared_ptr<RVPersistentBackupPlanInfo> RVPersistentBackupPlanInfo::persistentBackupPlanInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVPersistentBackupPlanInfo>();
    info->initWithDictionary(dict);
    return info;
}

// The argument is a dictionary, so withoutSecrets takes its first branch and toMap gets a
// dictionary back, an empty one if nothing was left.
RVDictionary RVPersistentBackupPlanInfo::deviceInfoWithoutSecrets(const RVDictionary &deviceInfo)
{
    return withoutSecrets(deviceInfo).toMap();
}

// The base reads the identifier here. The other fields are in a separate method so that load can
// apply them without touching the identifier this object already has.
void RVPersistentBackupPlanInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    applyLoadingRules(dict);
}

// Takes values of the wrong kind as missing wherever the kind is checked, so a partly damaged file
// still yields its readable fields. It may run on an object already in use, so it matters for each
// field whether a missing entry clears it or leaves it alone.
void RVPersistentBackupPlanInfo::applyLoadingRules(const RVDictionary &dict)
{
    m_name = PlistValue::toString(dict.value(key(PERSISTENTBACKUPPLANINFO_NAME)));
    m_creationDate = PlistValue::toDate(dict.value(key(PERSISTENTBACKUPPLANINFO_CREATIONDATE)));
    // The kind is checked before the conversion because toMap would turn a wrong value into an
    // empty dictionary, which toDictionary would then write out as real device settings.
    const QVariant device = dict.value(key(PERSISTENTBACKUPPLANINFO_DEVICEINFO));
    m_deviceInfo = PlistValue::kindOf(device) == PlistValue::Kind::Dictionary ? std::optional<RVDictionary>(device.toMap())
                                                                               : std::nullopt;
    m_lastUpdateTime = PlistValue::toDate(dict.value(key(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME)));
    // One flag serves several conversions, so it has to be tested before the next one overwrites
    // it. A stored 0 becomes an optional holding 0 and is written again by toDictionary; a count
    // that cannot be converted becomes nullopt and is left out, though storedFilesCount() answers
    // 0 for both.
    bool ok = false;
    const quint32 count = PlistValue::toUInt32(dict.value(key(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT)), &ok);
    m_storedFilesCount = ok ? std::optional<quint32>(count) : std::nullopt;
    const quint64 bytes = PlistValue::toUInt64(dict.value(key(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES)), &ok);
    m_storedFilesBytes = ok ? std::optional<quint64>(bytes) : std::nullopt;
    m_password = PlistValue::toData(dict.value(key(PERSISTENTBACKUPPLANINFO_PASSWORD)));
    m_keyDerivation = PlistValue::toDictionary(dict.value(key(PERSISTENTBACKUPPLANINFO_KEYDERIVATION)));

    // This list, the exclusion filters, the invalid characters, the renaming mappings and the
    // snapshots are assigned only when their entry has the right kind. Otherwise the member keeps
    // its present value, which on a new object is the unset one.
    const QVariant inclusion = dict.value(key(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS));
    if (PlistValue::kindOf(inclusion) == PlistValue::Kind::Array)
        m_inclusionFilters = filtersFromArray(inclusion.toList());
    const QVariant exclusion = dict.value(key(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS));
    if (PlistValue::kindOf(exclusion) == PlistValue::Kind::Array)
        m_exclusionFilters = filtersFromArray(exclusion.toList());

    const QVariant maxLength = dict.value(key(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH));
    // A length that cannot be read falls back to -2, "not yet determined", and not to 0, which
    // would pass for a real limit.
    const qint32 length = PlistValue::toInt32(maxLength, &ok);
    m_maxFilenameLength = ok ? length : -2;

    const QVariant invalid = dict.value(key(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS));
    if (PlistValue::kindOf(invalid) == PlistValue::Kind::String)
        m_invalidFilenameCharacters = invalid.toString();
    const QVariant mappings = dict.value(key(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS));
    if (PlistValue::kindOf(mappings) == PlistValue::Kind::Dictionary)
        m_renamingMappings = mappings.toMap();
    const QVariant snapshots = dict.value(key(PERSISTENTBACKUPPLANINFO_SNAPSHOTS));
    if (PlistValue::kindOf(snapshots) == PlistValue::Kind::Array)
        m_snapshots = snapshots.toList();
}

// An unset field gets no key at all, so a reader can tell it from an empty one: an engaged but
// empty snapshot list is written as an empty array, a nullopt one not at all.
RVDictionary RVPersistentBackupPlanInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    if (!m_name.isNull())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_NAME), m_name);
    if (m_creationDate.isValid())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_CREATIONDATE), m_creationDate);
    if (m_deviceInfo) {
        // Secrets go first, masked or not, because the unmasked form is what store writes to the
        // destination. Masking then works on what remains.
        const RVDictionary device = deviceInfoWithoutSecrets(*m_deviceInfo);
        dict.insert(key(PERSISTENTBACKUPPLANINFO_DEVICEINFO), masked ? RVBackupPlanInfo::maskedDeviceInfo(device) : device);
    }
    if (m_inclusionFilters)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS), filtersToArray(*m_inclusionFilters, masked));
    if (m_exclusionFilters)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS), filtersToArray(*m_exclusionFilters, masked));
    if (m_lastUpdateTime.isValid())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME), m_lastUpdateTime);
    if (m_storedFilesCount)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT), PlistValue::fromUInt32(*m_storedFilesCount));
    if (m_storedFilesBytes)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES), PlistValue::fromUInt64(*m_storedFilesBytes));
    // The test is for null, not for empty: a password set to empty but non-null bytes is still
    // written.
    if (!m_password.isNull())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_PASSWORD), masked ? QByteArray("****") : m_password);
    if (!m_keyDerivation.isEmpty())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_KEYDERIVATION), m_keyDerivation);
    if (!m_productVersion.isNull())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION), m_productVersion);
    dict.insert(key(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION), PlistValue::fromUInt32(m_productCompatibilityVersion));
    // The cast keeps the bits, so the default -2 appears in the dictionary as 4294967294. The
    // coder form writes the same field signed.
    dict.insert(key(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH), PlistValue::fromUInt32(quint32(m_maxFilenameLength)));
    if (!m_invalidFilenameCharacters.isNull())
        dict.insert(key(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS), m_invalidFilenameCharacters);
    if (m_renamingMappings)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS), *m_renamingMappings);
    if (m_snapshots)
        dict.insert(key(PERSISTENTBACKUPPLANINFO_SNAPSHOTS), *m_snapshots);
    return dict;
}

std::shared_ptr<RVInfoObject> RVPersistentBackupPlanInfo::copy() const
{
    // The copy constructor takes over the members, so a field added to the class is copied without
    // a change here. The identifier is cleared afterwards, and the copy needs a new one before it
    // can be told apart by it.
    auto other = std::make_shared<RVPersistentBackupPlanInfo>(*this);
    other->setId(QString());
    return other;
}

// Unset optionals and invalid dates are passed as an empty QVariant, which initWithCoder
// recognises with isAbsent. Keys and their order match the reads there; change both methods
// together.
void RVPersistentBackupPlanInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    using NSCatCoder::encode;
    encode(coder, PlistValue::fromString(m_name), key(PERSISTENTBACKUPPLANINFO_NAME));
    encode(coder, m_creationDate.isValid() ? QVariant(m_creationDate) : QVariant(), key(PERSISTENTBACKUPPLANINFO_CREATIONDATE));
    // Secrets are stripped here as well, so device settings that went through a coder come back
    // without their passwords and tokens.
    encode(coder, m_deviceInfo ? QVariant(deviceInfoWithoutSecrets(*m_deviceInfo)) : QVariant(), key(PERSISTENTBACKUPPLANINFO_DEVICEINFO));
    // Filters are encoded unmasked, because the receiver rebuilds working filters from them.
    encode(coder, m_inclusionFilters ? QVariant(filtersToArray(*m_inclusionFilters, false)) : QVariant(),
           key(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS));
    encode(coder, m_exclusionFilters ? QVariant(filtersToArray(*m_exclusionFilters, false)) : QVariant(),
           key(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS));
    encode(coder, m_lastUpdateTime.isValid() ? QVariant(m_lastUpdateTime) : QVariant(), key(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME));
    encode(coder, m_storedFilesCount ? PlistValue::fromUInt32(*m_storedFilesCount) : QVariant(), key(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT));
    encode(coder, m_storedFilesBytes ? PlistValue::fromUInt64(*m_storedFilesBytes) : QVariant(), key(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES));
    encode(coder, PlistValue::fromData(m_password), key(PERSISTENTBACKUPPLANINFO_PASSWORD));
    encode(coder, PlistValue::fromString(m_productVersion), key(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION));
    encode(coder, PlistValue::fromUInt32(m_productCompatibilityVersion), key(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    encode(coder, PlistValue::fromInt32(m_maxFilenameLength), key(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH));
    encode(coder, PlistValue::fromString(m_invalidFilenameCharacters), key(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS));
    encode(coder, m_renamingMappings ? QVariant(*m_renamingMappings) : QVariant(), key(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS));
    encode(coder, m_snapshots ? QVariant(*m_snapshots) : QVariant(), key(PERSISTENTBACKUPPLANINFO_SNAPSHOTS));
}

// Unlike applyLoadingRules, this replaces each field it reads, so nothing of an earlier state
// survives in them. It also reads the product version and compatibility, which the dictionary
// rules skip.
void RVPersistentBackupPlanInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    using NSCatCoder::decodeSafeObject;
    // Each call does one read from the coder, so the order of the statements below is the order of
    // the reads.
    auto next = [&](const char *name) { return decodeSafeObject(coder, key(name)); };
    m_name = PlistValue::toString(next(PERSISTENTBACKUPPLANINFO_NAME));
    m_creationDate = PlistValue::toDate(next(PERSISTENTBACKUPPLANINFO_CREATIONDATE));
    const QVariant device = next(PERSISTENTBACKUPPLANINFO_DEVICEINFO);
    // Absence is tested before the conversion, since toDictionary returns a plain dictionary and
    // could not express "not set". The filters, counts, mappings and snapshots follow the same
    // pattern.
    m_deviceInfo = PlistValue::isAbsent(device) ? std::nullopt : std::optional<RVDictionary>(PlistValue::toDictionary(device));
    const QVariant inclusion = next(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS);
    m_inclusionFilters = PlistValue::isAbsent(inclusion) ? std::nullopt
                                                         : std::optional<RVBackupFilterList>(filtersFromArray(PlistValue::toArray(inclusion)));
    const QVariant exclusion = next(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS);
    m_exclusionFilters = PlistValue::isAbsent(exclusion) ? std::nullopt
                                                         : std::optional<RVBackupFilterList>(filtersFromArray(PlistValue::toArray(exclusion)));
    m_lastUpdateTime = PlistValue::toDate(next(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME));
    const QVariant count = next(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT);
    m_storedFilesCount = PlistValue::isAbsent(count) ? std::nullopt : std::optional<quint32>(PlistValue::toUInt32(count));
    const QVariant bytes = next(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES);
    m_storedFilesBytes = PlistValue::isAbsent(bytes) ? std::nullopt : std::optional<quint64>(PlistValue::toUInt64(bytes));
    m_password = PlistValue::toData(next(PERSISTENTBACKUPPLANINFO_PASSWORD));
    m_productVersion = PlistValue::toString(next(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION));
    m_productCompatibilityVersion = PlistValue::toUInt32(next(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    bool ok = false;
    const qint32 length = PlistValue::toInt32(next(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH), &ok);
    m_maxFilenameLength = ok ? length : -2;
    m_invalidFilenameCharacters = PlistValue::toString(next(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS));
    const QVariant mappings = next(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS);
    m_renamingMappings = PlistValue::isAbsent(mappings) ? std::nullopt : std::optional<RVDictionary>(PlistValue::toDictionary(mappings));
    const QVariant snapshots = next(PERSISTENTBACKUPPLANINFO_SNAPSHOTS);
    m_snapshots = PlistValue::isAbsent(snapshots) ? std::nullopt : std::optional<RVArray>(PlistValue::toArray(snapshots));
}

bool RVPersistentBackupPlanInfo::store(RVDeviceFileManagement &fileManager, const QString &path) const
{
    // Unmasked, because load must get the real password check value back and not the bytes of
    // "****".
    const RVDictionary dict = toDictionary(false);
    QString error;
    // Renamed paths may hold characters an XML list cannot carry as they are.
    const QByteArray data = PropertyList::toXml(PlistTextEscape::escaped(dict), &error);
    // Empty output is the sign of failure, and returning here keeps an existing settings file from
    // being replaced by an empty one.
    if (data.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Can't store persistent backup plan info. Reason: conversion to a property list failed (%1). Backup plan info is: \"%2\"")
                        .arg(error, description()));
        return false;
    }
    // The slash is added only when missing, so "Plans/A" and "Plans/A/" lead to the same file.
    // load builds its path the same way; the two must agree or a stored file is not found again.
    QString file = path;
    if (!file.endsWith(QLatin1Char('/')))
        file += QLatin1Char('/');
    file += NSCommonRavloLocations::ravloBrevaneSettingsFileName();
    if (fileManager.createFile(file, data))
        return true;
    RVLOG_ERROR(QStringLiteral("Can't store persistent backup plan info. Reason: IO error"));
    return false;
}

bool RVPersistentBackupPlanInfo::load(RVDeviceFileManagement &fileManager, const QString &path)
{
    QString file = path;
    if (!file.endsWith(QLatin1Char('/')))
        file += QLatin1Char('/');
    file += NSCommonRavloLocations::ravloBrevaneSettingsFileName();
    const std::optional<QByteArray> data = fileManager.contentOfFile(file);
    // Returning before applyLoadingRules leaves the object as it was when no file could be read.
    if (!data) {
        RVLOG_ERROR(QStringLiteral("Can't load persistent backup plan info. Reason: failed to read plist file from destination"));
        return false;
    }
    QString error;
    // Undoes the escaping done by store; without it, renamed paths with escaped characters would
    // no longer match the real names.
    const QVariant value = PlistTextEscape::unescaped(PropertyList::readData(*data, &error));
    RVDictionary dict;
    if (PlistValue::kindOf(value) == PlistValue::Kind::Dictionary) {
        dict = value.toMap();
    } else {
        // The parser's own message wins. The text is filled in only when the list parsed well but
        // its top value is, say, an array.
        if (error.isEmpty())
            error = QStringLiteral("not a dictionary");
        RVLOG_ERROR(QStringLiteral("Can't load persistent backup plan info. Reason: plist file has an invalid format (%1)").arg(error));
    }
    // After a format error dict is still empty, so the name becomes null, the counts unset and the
    // length limit -2. The result is true all the same, as it only tells that a file was there.
    applyLoadingRules(dict);
    return true;
}

// Overwrites the plan's values even where this object has none: a null name or unset filters are
// passed on as they are, and missing device settings become an empty dictionary.
void RVPersistentBackupPlanInfo::setInBackupPlanInfo(RVBackupPlanInfo &planInfo) const
{
    planInfo.setName(m_name);
    planInfo.setInclusionFilters(m_inclusionFilters);
    planInfo.setExclusionFilters(m_exclusionFilters);
    planInfo.setDeviceInfo(m_deviceInfo.value_or(RVDictionary()));
    planInfo.setCreationDate(m_creationDate);
    planInfo.setPassword(m_password);
    planInfo.setProductVersion(m_productVersion);
    planInfo.setProductCompatibilityVersion(m_productCompatibilityVersion);
}
