/*
 * Converts one stored version of a file between memory and its dictionary, property-list and coder
 * forms, and copies it into a catalog item. The plain fields pass through a single list of key and
 * member pairs that a visitor reads or writes, so the forms agree on keys and order. The metadata
 * records are nested objects and are converted separately after that list. A missing metadata list
 * stays distinct from an empty one in memory and in the archive, but not in the dictionary forms.
 * The base class part runs first in the dictionary, property-list and coder conversions.
 */
#include "kit/info/RVVersionInfo.h"

#include "kit/AppleCategories/NSCatArray.h"
#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVInfoFields.h"

namespace {

// The field itself stays absent; the visitors in fields() work on the members directly and still
// see that no size was set.
QVariant orZero64(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt64(0) : v;
}

} // namespace

QVariant RVVersionInfo::originalSize() const { return orZero64(m_originalSize); }
QVariant RVVersionInfo::actualSize() const { return orZero64(m_actualSize); }
QVariant RVVersionInfo::resForkActualSize() const { return orZero64(m_resForkActualSize); }
QVariant RVVersionInfo::resForkOriginalSize() const { return orZero64(m_resForkOriginalSize); }

// The metadata list is left out because its elements need their own conversion, which the five
// callers add themselves. A field added here joins all five forms at once. Self is const for the
// writing callers and non-const for the reading ones.
template <class Self, class Visit>
void RVVersionInfo::fields(Self &self, Visit &&visit)
{
    visit(VERSIONINFO_ORIGINALPATH, self.m_originalPath);
    visit(VERSIONINFO_CHECKSUM, self.m_checksum);
    visit(VERSIONINFO_RESFORKCHECKSUM, self.m_resForkChecksum);
    visit(VERSIONINFO_VERSIONTYPE, self.m_versionType);
    visit(VERSIONINFO_ENCRYPTED, self.m_encrypted);
    visit(VERSIONINFO_ORIGINALSIZE, self.m_originalSize);
    visit(VERSIONINFO_ACTUALSIZE, self.m_actualSize);
    visit(VERSIONINFO_RESFORKACTUALSIZE, self.m_resForkActualSize);
    visit(VERSIONINFO_RESFORKORIGINALSIZE, self.m_resForkOriginalSize);
    visit(VERSIONINFO_LASTMODIFIEDDATE, self.m_lastModifiedDate);
    visit(VERSIONINFO_CREATEDATE, self.m_createDate);
    visit(VERSIONINFO_ATTRIBUTEMODDATE, self.m_attributeModDate);
    visit(VERSIONINFO_ACCESSDATE, self.m_accessDate);
    visit(VERSIONINFO_BACKUPDATE, self.m_backupDate);
    visit(VERSIONINFO_VERSIONCREATIONDATE, self.m_versionCreationDate);
}

void RVVersionInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    fields(*this, RVInfoFields::FromDictionary{dict});
    // Built aside and moved in last, so an earlier list is replaced rather than extended.
    RVFileMetadataList list;
    for (const QVariant &element : PlistValue::toArray(dict.value(VERSIONINFO_METADATA)))
        list.append(RVFileMetadataInfo::fileMetadataInfoWithDictionary(PlistValue::toDictionary(element)));
    m_metadata = std::move(list);
}

RVDictionary RVVersionInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    fields(*this, RVInfoFields::ToDictionary{dict});
    dict.insert(VERSIONINFO_METADATA, NSCatArray::toDictionary(m_metadata.value_or(RVFileMetadataList()), masked));
    return dict;
}

namespace {

// The metadata list as toDictionary() holds it: an array of the records' dictionaries (an
// empty one for a missing record).
bool writeMetadataList(PlistXmlWriter &writer, int indent, const void *context)
{
    const auto &records = *static_cast<const RVFileMetadataList *>(context);
    writer.openContainer("array", records.isEmpty(), indent);
    if (records.isEmpty())
        return true;
    for (const auto &record : records) {
        PlistXmlDict dict;
        if (record)
            record->addToPlistDict(dict);
        // A record that fails to write ends the list at once, and the false result passes the
        // failure on.
        if (!dict.write(writer, indent + 1))
            return false;
    }
    writer.closeContainer("array", indent);
    return true;
}

// Needs static lifetime because addToPlistDict() hands out its address.
const RVFileMetadataList kNoMetadata;

} // namespace

void RVVersionInfo::addToPlistDict(PlistXmlDict &dict) const
{
    RVInfoObject::addToPlistDict(dict);
    fields(*this, RVInfoFields::ToPlistDict{dict});
    // The list goes in by address, not as a copy, so this object and its metadata have to stay
    // unchanged until the callback has run.
    dict.addWritten(VERSIONINFO_METADATA, writeMetadataList, m_metadata ? &*m_metadata : &kNoMetadata);
}

std::shared_ptr<RVInfoObject> RVVersionInfo::copy() const
{
    auto other = std::make_shared<RVVersionInfo>(*this);
    // The copy constructor carries absent sizes over as absent; these four lines then store the
    // zero. On the copy, hasActualSize() is therefore true even where the source held no size.
    other->m_originalSize = originalSize();
    other->m_actualSize = actualSize();
    other->m_resForkActualSize = resForkActualSize();
    other->m_resForkOriginalSize = resForkOriginalSize();
    return other;
}

void RVVersionInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    fields(*this, RVInfoFields::Decode{coder});
    const QVariant list = NSCatCoder::decodeSafeObject(coder, VERSIONINFO_METADATA);
    // Mirrors encodeWithCoder(), which writes an absent value for a version without a list.
    if (PlistValue::isAbsent(list)) {
        m_metadata.reset();
        return;
    }
    RVFileMetadataList records;
    for (const QVariant &archive : PlistValue::toArray(list)) {
        auto nested = coder.makeDecoder(archive);
        auto record = std::make_shared<RVFileMetadataInfo>();
        record->initWithCoder(*nested);
        records.append(record);
    }
    m_metadata = std::move(records);
}

void RVVersionInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    fields(*this, RVInfoFields::Encode{coder});
    if (!m_metadata) {
        NSCatCoder::encode(coder, QVariant(), VERSIONINFO_METADATA);
        return;
    }
    RVArray archives;
    // A null record is archived as an empty one, so the number and order of the records survive
    // decoding.
    for (const auto &record : *m_metadata) {
        auto nested = coder.makeEncoder();
        if (record)
            record->encodeWithCoder(*nested);
        else
            RVFileMetadataInfo().encodeWithCoder(*nested);
        archives.append(nested->archive());
    }
    NSCatCoder::encode(coder, archives, VERSIONINFO_METADATA);
}

// For "/a/b.txt" the last slash is at 2, giving the name "b.txt" and the parent "/a". For "/b.txt"
// it is at 0, where left(0) would lose the root, so "/" is used. A path without a slash is a name
// as a whole.
void RVVersionInfo::setInFileItem(RVFileItem &item) const
{
    const qsizetype slash = m_originalPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        item.setName(m_originalPath);
        item.setParentId(crc_64(QString()));
    } else {
        item.setName(m_originalPath.mid(slash + 1));
        const QString parent = slash == 0 ? QStringLiteral("/") : m_originalPath.left(slash);
        item.setParentId(crc_64(parent));
    }
    item.setSize(PlistValue::toUInt64(m_originalSize));
    item.setResForkSize(PlistValue::toUInt64(m_resForkOriginalSize));
    // Seconds from 1 January 2001 00:00 UTC, the reference date of catalog times.
    constexpr qint64 kReferenceDateMSecs = 978307200000;
    // The subtraction is done in whole milliseconds and the division in floating point, which
    // keeps fractions: 978307201500 gives 1.5 seconds.
    item.setLastModifiedDate(m_lastModifiedDate.isValid()
                                 ? double(m_lastModifiedDate.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0
                                 : 0.0);
}

std::shared_ptr<RVVersionInfo> RVVersionInfo::versionInfo()
{
    return std::make_shared<RVVersionInfo>();
}

std::shared_ptr<RVVersionInfo> RVVersionInfo::versionInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVVersionInfo>();
    info->initWithDictionary(dict);
    return info;
}
