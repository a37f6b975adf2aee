/*
 * Keeps the version list of one backed-up file: a property list beside the file that records its
 * stored copies, oldest first, the current one under the plain name and older ones under dated
 * names. An instance gets a file manager and a path, takes the lock, reads, changes its entries in
 * memory and writes, or stages a list to be committed later. Reading notes whether the list was
 * missing, sealed or carried codes, and writing depends on those notes. After damage or an
 * interrupted upload, the stored copies are compared with the records or used to make new ones.
 */
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"

#include "daemon/BackupPlan/BackupDB/RVListAuthenticator.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PlistXmlDict.h"
#include "platform/plist/PlistXmlFastReader.h"
#include "platform/files/RVFileName.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/RVLocalTime.h"

#include <QHash>
#include <QRegularExpression>
#include <QUuid>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

// Ids of versions described from their stored copies (see rebuildFromStoredCopies).
const QUuid kRebuiltVersionNamespace(QStringLiteral("{6b1f0f55-3c9a-4b8e-9d43-2f7e61a0c5d2}"));

// The trailing space belongs to the prefix: the list of a.txt is named ".Ravlo a.txt.plist".
constexpr char kPrefix[] = ".Ravlo ";

// One lock per (destination, list path), shared by every instance that names that list.
std::shared_ptr<std::mutex> listMutex(const void *manager, const QString &listPath)
{
    static std::mutex registryLock;
    static QHash<QString, std::weak_ptr<std::mutex>> registry;
    // The manager's address is part of the key, so instances share a lock only when they share the
    // manager object; the path alone would mix up lists of different destinations.
    const QString key = QString::number(quintptr(manager), 16) + QLatin1Char(':') + listPath;
    std::lock_guard guard(registryLock);
    // The registry holds weak references, so a mutex dies with its last holder; lock() then gives
    // null and a new mutex takes over the key.
    if (auto existing = registry.value(key).lock())
        return existing;
    // Expired entries are swept only once the registry has outgrown 4096, so ordinary calls do not
    // pay for a scan.
    if (registry.size() > 4096) {
        for (auto it = registry.begin(); it != registry.end();)
            it = it->expired() ? registry.erase(it) : std::next(it);
    }
    auto created = std::make_shared<std::mutex>();
    registry.insert(key, created);
    return created;
}

bool isPlainComponent(const QString &name)
{
    // Such a name is joined to the file's folder, and a slash or a dot entry would lead out of
    // that folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

QString lastComponent(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

quint64 sizeValue(const QVariant &v)
{
    // A size that was not recorded counts as zero in the byte totals.
    return v.isValid() ? PlistValue::toUInt64(v) : 0;
}

} // namespace

bool RVFileMetaContent::isMetaContentFile(const QString &path)
{
    // The last component alone decides, so a bare name and a full path give the same answer.
    const QString name = lastComponent(path);
    return name.startsWith(QLatin1String(kPrefix)) && name.endsWith(QLatin1String(".plist"));
}

QString RVFileMetaContent::metaContentPathFromFilePath(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    // The folder keeps its slash, so a/b.txt gives "a/.Ravlo b.txt.plist"; a bare name gets no
    // folder.
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    return folder + QLatin1String(kPrefix) + path.mid(slash + 1) + QStringLiteral(".plist");
}

QString RVFileMetaContent::filePathFromMetaContentPath(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    QString name = path.mid(slash + 1);
    if (name.endsWith(QLatin1String(".plist")))
        name.chop(6);
    // The prefix is cut off by length without a look at it, so the path has to be one that
    // metaContentPathFromFilePath could have made.
    return folder + name.mid(int(qstrlen(kPrefix)));
}

QString RVFileMetaContent::fileNameWithDate(const QDateTime &date, const QString &initialName)
{
    // Many uploads name copies at once: the local time without QDateTime's process-wide lock.
    QString stamp;
    struct tm local {};
    // The stamp has room for a four-digit year, so years outside 1 to 9999 and invalid dates take
    // the Qt conversion below.
    if (date.isValid() && RVLocalTime::breakDown(date.toSecsSinceEpoch(), local) && local.tm_year + 1900 >= 1
        && local.tm_year + 1900 <= 9999) {
        char text[32];
        // Semicolons stand where colons would be, as some file systems refuse colons in names.
        // tm_year counts from 1900 and tm_mon from 0, hence the additions.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d;%02d;%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        stamp = QString::fromLatin1(text);
    } else {
        stamp = date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH;mm;ss"));
    }
    const int dot = int(initialName.lastIndexOf(QLatin1Char('.')));
    if (dot < 0)
        return initialName + QLatin1Char('@') + stamp;
    return initialName.left(dot) + QLatin1Char('@') + stamp + initialName.mid(dot);
}

void RVFileMetaContent::setPath(const QString &path)
{
    m_path = path;
    m_metaContentFilePath = metaContentPathFromFilePath(path);
    // The cached lock and the missing mark belong to the old path. Dropping them makes the next
    // lockList look up the lock of the new list; the versions in memory stay until the next read.
    m_listMutex.reset();
    m_listMissing = false;
}

std::unique_lock<std::mutex> RVFileMetaContent::lockList()
{
    // The key is built from manager and path, so both have to be set before the first call. The
    // returned lock does not own the mutex; m_listMutex keeps it alive, so this object should
    // outlive the lock.
    if (!m_listMutex)
        m_listMutex = listMutex(m_deviceFileManager.get(), m_metaContentFilePath);
    return std::unique_lock<std::mutex>(*m_listMutex);
}

// Logs the message and raises the named exception with an error record for this path. The code
// here relies on it not returning: read(), for one, uses the content straight after its checks.
void RVFileMetaContent::fail(const QString &message, const char *name) const
{
    RVLOG_ERROR(message);
    RVException::raise_errInfo_reason(QLatin1String(name), RVErrorInfo::errorInfoWithPath(m_path, message), message);
}

QString RVFileMetaContent::folderOf(const QString &path) const
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash >= 0 ? path.left(slash + 1) : QString();
}

QString RVFileMetaContent::inFolder(const QString &name) const
{
    return folderOf(m_path) + name;
}

QString RVFileMetaContent::datedNameOf(const Entry &entry) const
{
    // The recorded name wins, because a computed one depends on the local time zone at the time of
    // the call and could differ from the name the copy was given.
    if (!entry.datedName.isEmpty())
        return entry.datedName;
    return fileNameWithDate(entry.info->versionCreationDate(), lastComponent(m_path));
}

const RVFileMetaContent::Entry *RVFileMetaContent::entryForId(const QString &versionId) const
{
    // The result points into m_versions and is valid only until that vector changes. If an id
    // occurs twice, the entry nearer the front is found.
    for (const Entry &entry : m_versions)
        if (entry.info->id() == versionId)
            return &entry;
    return nullptr;
}

// Parses into a local vector and replaces m_versions at the end, so a failure leaves the earlier
// records in place. m_listDamaged sorts the failures once reading has begun: it is true when the
// content itself does not parse, and false when the content could not be fetched or its seal did
// not hold.
void RVFileMetaContent::read()
{
    if (!m_deviceFileManager)
        fail(QStringLiteral("Property list deserialization failed. Reason: %1").arg(QStringLiteral("no file manager")),
             kRVMetadataFileUpdateException);
    bool missing = false;
    m_listMissing = false;
    m_listDamaged = false;
    const std::optional<QByteArray> content = m_deviceFileManager->contentOfFileOrMissing(m_metaContentFilePath, missing);
    if (!content) {
        // An absent list is a normal state, that of a file without versions. A failed read must
        // not pass for it, or the next write would treat an existing list as a new one.
        if (!missing)
            fail(QStringLiteral("Property list deserialization failed. Reason: %1").arg(QStringLiteral("the list cannot be read")),
                 kRVMetadataFileUpdateException);
        m_versions.clear();
        m_listMissing = true;
        m_authenticated = m_readWithCodes = false;
        m_generation = 0;
        return;
    }
    // From here on the list was read: what fails is the list itself, not the reading.
    m_listDamaged = true;
    // The size is checked before parsing, so an oversized list is refused without building its
    // values.
    if (content->size() > MaxListBytes)
        fail(QStringLiteral("Property list deserialization failed. Reason: %1").arg(QStringLiteral("the list is too large")),
             kRVMetadataFileUpdateException);
    // Lists as this system writes them take the quick reader; any other (older writers, binary
    // lists, damage) the general one, which also says what is wrong.
    QString error;
    QVariant root = PlistXmlFastReader::read(*content);
    if (!root.isValid()) {
        PropertyList::ReadLimits limits;
        limits.maxBytes = MaxListBytes;
        root = PlistTextEscape::unescaped(PropertyList::readData(*content, limits, &error));
    }
    if (!root.isValid() || root.typeId() != QMetaType::QVariantList)
        fail(QStringLiteral("Property list deserialization failed. Reason: %1")
                 .arg(error.isEmpty() ? QStringLiteral("the list is not an array") : error),
             kRVMetadataFileUpdateException);
    std::vector<Entry> loaded;
    const QVariantList elements = root.toList();
    loaded.reserve(size_t(elements.size()));
    for (const QVariant &element : elements) {
        if (element.typeId() != QMetaType::QVariantMap)
            fail(QStringLiteral("Property list deserialization failed. Reason: %1").arg(QStringLiteral("a version is not a dictionary")),
                 kRVMetadataFileUpdateException);
        const RVDictionary dict = element.toMap();
        Entry entry;
        entry.info = RVVersionInfo::versionInfoWithDictionary(dict);
        const QString dated = PlistValue::toString(dict.value(QLatin1String(RVFileMetaContentDatedFileNameKey)));
        // The recorded name is later used to rename and remove files, so it has to be a single
        // component and not the name of a version list. A refused name leaves the field empty, and
        // datedNameOf computes one from the creation date.
        if (isPlainComponent(dated) && !isMetaContentFile(dated))
            entry.datedName = dated;
        else if (!dated.isEmpty())
            RVLOG_WARN(QStringLiteral("Ignoring the recorded name of a version of %1").arg(m_path));
        const QByteArray iv = PlistValue::toData(dict.value(QLatin1String(RVFileMetaContentIVKey)));
        if (iv.size() == IVLength)
            entry.iv = iv;
        else if (!iv.isEmpty())
            RVLOG_WARN(QStringLiteral("Ignoring an initialisation vector of %1 bytes in the list of %2").arg(iv.size()).arg(m_path));
        // A code of another size is kept as it is: it matches no copy, which then fails its check.
        entry.authenticationCode = PlistValue::toData(dict.value(QLatin1String(RVFileMetaContentAuthenticationCodeKey)));
        entry.boundCode = PlistValue::toData(dict.value(QLatin1String(RVFileMetaContentBoundCodeKey)));
        const QByteArray digest = PlistValue::toData(dict.value(QLatin1String(RVFileMetaContentDigestKey)));
        // A digest of another length is treated as absent; storedCopyIsGood then goes by existence
        // and length.
        if (digest.size() == RVContentDigest::Length)
            entry.digest = digest;
        entry.unverified = PlistValue::toBool(dict.value(QLatin1String(RVFileMetaContentUnverifiedKey)));
        loaded.push_back(std::move(entry));
    }
    // The list parsed: a seal that fails below says it was changed, not damaged, and such a
    // list is left as it is rather than set aside.
    m_listDamaged = false;
    // A list with copies bound to their place was sealed when it was written: its seal must
    // hold, and a list without one lost it.
    const bool bound = std::any_of(loaded.begin(), loaded.end(), [](const Entry &entry) { return !entry.boundCode.isEmpty(); });
    // The generation is taken from the last element, where xmlOf puts it together with the seal.
    const uint64_t generation =
        elements.isEmpty() ? 0 : PlistValue::toUInt64(elements.last().toMap().value(QLatin1String(RVListAuthenticator::GenerationKey)));
    bool authenticated = false;
    // Notes that the list carries codes even where no keys are at hand to check them; bytesToWrite
    // then refuses to replace it with an unsealed list.
    bool coded = bound;
    if (sealsLists()) {
        switch (RVListAuthenticator::check(*content, *m_keys, m_path)) {
        case RVListAuthenticator::Check::Good:
            authenticated = coded = true;
            break;
        case RVListAuthenticator::Check::Changed:
            fail(QStringLiteral("The version list of %1 was changed on the destination since it was written").arg(m_path),
                 kRVMetadataFileUpdateException);
        case RVListAuthenticator::Check::NoCode:
            // Without bound codes the list may simply never have been sealed, so a missing code is
            // accepted and the list counts as not authenticated.
            if (bound)
                fail(QStringLiteral("The version list of %1 lost its authentication code on the destination").arg(m_path),
                     kRVMetadataFileUpdateException);
            break;
        }
    } else {
        // Without keys a seal can be noticed but not checked.
        coded = coded || RVListAuthenticator::carriesCode(*content);
    }
    // The checks are all behind us, so the records and the marks that describe them change
    // together.
    m_versions = std::move(loaded);
    m_authenticated = authenticated;
    m_readWithCodes = coded;
    m_generation = authenticated ? generation : 0; // only a sealed list's generation says anything
}

bool RVFileMetaContent::sealsLists() const
{
    return m_keys && m_keys->authenticatesCopies();
}

// Uses the first of three ways the manager supports: creating a first list, replacing a file in
// one step, or a temporary file and a rename. written() runs only after success, so a failed write
// leaves the generation and the marks as they were.
void RVFileMetaContent::write()
{
    uint64_t generation = 0;
    const QByteArray xml = bytesToWrite(generation);
    // The first list of a file, made where none is, in one step.
    if (m_listMissing && m_deviceFileManager->createsNewFilesAtomically()) {
        if (!m_deviceFileManager->createNewFile(m_metaContentFilePath, xml))
            fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
        written(generation);
        return;
    }
    // A manager that replaces files in one step does the temporary name and the rename itself.
    if (m_deviceFileManager->createsFilesAtomically()) {
        if (!m_deviceFileManager->createFile(m_metaContentFilePath, xml))
            fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
        written(generation);
        return;
    }
    // A temporary name that is no version list, then a rename over the old list.
    const QString temp = temporaryListPath();
    if (!m_deviceFileManager->createFile(temp, xml)) {
        // A failed create may leave part of a file behind, so the temporary name is cleared before
        // raising.
        m_deviceFileManager->removeFile(temp);
        fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
    }
    if (!m_deviceFileManager->renameFile(temp, lastComponent(m_metaContentFilePath))) {
        m_deviceFileManager->removeFile(temp);
        fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
    }
    written(generation);
}

// Returns the finished bytes and, through generation, the number they were sealed with. Zero means
// the list goes out unsealed, as an empty list does even when there are keys.
QByteArray RVFileMetaContent::bytesToWrite(uint64_t &generation) const
{
    if (!m_deviceFileManager)
        fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
    // A list of a plan whose keys authenticate copies is sealed with a generation later than
    // the one it replaces; one read with codes is never written without them.
    generation = 0;
    // Takes the clock in milliseconds, but at least one more than the last known generation, so
    // the number rises even when the clock has gone back: with 5000 known and the clock at 4000
    // the result is 5001. A clock before the epoch counts as 0.
    if (sealsLists() && !m_versions.empty())
        generation = std::max<uint64_t>(m_generation + 1, uint64_t(std::max<qint64>(QDateTime::currentMSecsSinceEpoch(), 0)));
    else if (m_readWithCodes && !m_versions.empty())
        fail(QStringLiteral("The version list of %1 cannot be written without the plan's keys").arg(m_path),
             kRVMetadataFileUpdateException);
    QByteArray xml = xmlOf(generation);
    // xmlOf has put a placeholder where the code belongs. Sealing comes last, since a change to
    // the bytes after it would no longer fit the code.
    if (generation != 0 && !RVListAuthenticator::seal(xml, *m_keys, m_path))
        fail(QStringLiteral("The version list of %1 cannot be sealed").arg(m_path), kRVMetadataFileUpdateException);
    return xml;
}

void RVFileMetaContent::written(uint64_t generation)
{
    m_listMissing = false;
    sealedWith(generation);
}

void RVFileMetaContent::sealedWith(uint64_t generation)
{
    // Zero stands for an unsealed list and leaves the earlier generation and marks alone.
    if (generation != 0) {
        m_generation = generation;
        m_authenticated = m_readWithCodes = true;
    }
}

QString RVFileMetaContent::temporaryListPath() const
{
    // The 64 random bits, written as 16 hex digits, keep two writers of one list from sharing a
    // temporary name. The .tmp ending makes isMetaContentFile answer false for it.
    return m_metaContentFilePath + QStringLiteral(".%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// First half of a write in two steps: the list is stored under a temporary name, and the list
// under its real name stays as it is until commitStagedList renames the new one over it.
RVFileMetaContent::StagedList RVFileMetaContent::stage()
{
    uint64_t generation = 0;
    const QByteArray xml = bytesToWrite(generation);
    StagedList staged;
    staged.temporary = temporaryListPath();
    // Recorded now because the static commit works on a fresh instance that has not read the list
    // and could not tell.
    staged.isNew = m_listMissing;
    if (!m_deviceFileManager->stageFile(staged.temporary, xml)) {
        m_deviceFileManager->removeFile(staged.temporary);
        fail(QStringLiteral("Cannot create property list file"), kRVMetadataFileUpdateException);
    }
    // The generation the staged list carries is the one the catalog records once it is named.
    sealedWith(generation);
    return staged;
}

// Works on a fresh instance, so manager, path and the staged record are enough. The lock comes
// from the shared registry and is not recursive: a thread that already holds the lock of this list
// must release it first.
bool RVFileMetaContent::commitStagedList(std::shared_ptr<RVDeviceFileManagement> manager, const QString &path,
                                         const StagedList &staged)
{
    auto list = fileMetaContent();
    list->setDeviceFileManager(std::move(manager));
    list->setPath(path);
    auto guard = list->lockList();
    return list->commitStaged(staged);
}

// Takes the same lock as commitStagedList, so the same rule about holding it applies. Only the
// temporary file goes; the list under its real name is not touched.
void RVFileMetaContent::abandonStagedList(std::shared_ptr<RVDeviceFileManagement> manager, const QString &path,
                                          const StagedList &staged)
{
    auto list = fileMetaContent();
    list->setDeviceFileManager(std::move(manager));
    list->setPath(path);
    auto guard = list->lockList();
    list->abandonStaged(staged);
}

bool RVFileMetaContent::commitStaged(const StagedList &staged)
{
    if (!m_deviceFileManager || staged.temporary.isEmpty())
        return false;
    const QString name = lastComponent(m_metaContentFilePath);
    // A list staged as the first one must not replace a list that has appeared since, so that
    // rename refuses a taken name. A list staged over an existing one is meant to replace it.
    const bool named = staged.isNew ? m_deviceFileManager->renameFileNoReplace(staged.temporary, name)
                                    : m_deviceFileManager->renameFile(staged.temporary, name);
    // The temporary file is removed on failure, so the same staged list cannot be committed again;
    // the caller has to stage a new one.
    if (!named) {
        RVLOG_ERROR(QStringLiteral("Unable to give the version list of %1 its name").arg(m_path));
        m_deviceFileManager->removeFile(staged.temporary);
        return false;
    }
    m_listMissing = false;
    return true;
}

void RVFileMetaContent::abandonStaged(const StagedList &staged)
{
    if (m_deviceFileManager && !staged.temporary.isEmpty())
        m_deviceFileManager->removeFile(staged.temporary);
}

QByteArray RVFileMetaContent::listXml() const
{
    // Generation 0 leaves out the generation and the code, which gives the unsealed form of the
    // list.
    return xmlOf(0);
}

QByteArray RVFileMetaContent::listXmlFromValues() const
{
    return xmlFromValuesOf(0);
}

QByteArray RVFileMetaContent::xmlOf(uint64_t generation) const
{
    // Written straight from the records; a list with a text an XML list cannot carry as it is
    // takes the general way below, which escapes it.
    QByteArray xml;
    // A starting guess of 1536 bytes for each version, to save regrowing; longer lists still fit,
    // as the array grows.
    xml.reserve(qsizetype(1536 * std::max<size_t>(m_versions.size(), 1)));
    PlistXmlWriter writer(&xml);
    writer.beginDocument();
    // For an empty list the flag makes this one call write the complete array, which is why
    // closeContainer is skipped below in that case.
    writer.openContainer("array", m_versions.empty(), 0);
    bool written = true;
    const QVariant generationValue = PlistValue::fromUInt64(generation);
    const QByteArray placeholder = RVListAuthenticator::placeholder();
    for (const Entry &entry : m_versions) {
        PlistXmlDict dict;
        entry.info->addToPlistDict(dict);
        // Empty fields are left out, and read() treats a missing key as an empty field. A key
        // added here belongs in xmlFromValuesOf as well, or lists that take the general way would
        // lose it.
        if (!entry.datedName.isEmpty())
            dict.add(RVFileMetaContentDatedFileNameKey, entry.datedName);
        if (!entry.iv.isEmpty())
            dict.addData(RVFileMetaContentIVKey, entry.iv);
        if (!entry.authenticationCode.isEmpty())
            dict.addData(RVFileMetaContentAuthenticationCodeKey, entry.authenticationCode);
        if (!entry.boundCode.isEmpty())
            dict.addData(RVFileMetaContentBoundCodeKey, entry.boundCode);
        if (!entry.digest.isEmpty())
            dict.addData(RVFileMetaContentDigestKey, entry.digest);
        static const QVariant kTrue = PlistValue::fromBool(true);
        if (entry.unverified)
            dict.add(RVFileMetaContentUnverifiedKey, kTrue);
        // Only the last element carries the generation and the code. The addresses are compared
        // because two entries may hold equal values.
        if (generation != 0 && &entry == &m_versions.back()) {
            dict.add(RVListAuthenticator::GenerationKey, generationValue);
            dict.addData(RVListAuthenticator::CodeKey, placeholder);
        }
        // A dictionary that cannot be written as it is ends the direct way: the half-built text is
        // dropped and the whole list is made again from values.
        if (!(written = dict.write(writer, 1)))
            break;
    }
    if (written) {
        if (!m_versions.empty())
            writer.closeContainer("array", 0);
        writer.endDocument();
        return xml;
    }
    return xmlFromValuesOf(generation);
}

// Builds the same list as xmlOf from plain values, so that the texts can be escaped before the
// general writer sees them. It raises when that writer fails, as no other way is left.
QByteArray RVFileMetaContent::xmlFromValuesOf(uint64_t generation) const
{
    RVArray list;
    for (const Entry &entry : m_versions) {
        RVDictionary dict = entry.info->toDictionary(false);
        if (!entry.datedName.isEmpty())
            dict.insert(QLatin1String(RVFileMetaContentDatedFileNameKey), entry.datedName);
        if (!entry.iv.isEmpty())
            dict.insert(QLatin1String(RVFileMetaContentIVKey), entry.iv);
        if (!entry.authenticationCode.isEmpty())
            dict.insert(QLatin1String(RVFileMetaContentAuthenticationCodeKey), entry.authenticationCode);
        if (!entry.boundCode.isEmpty())
            dict.insert(QLatin1String(RVFileMetaContentBoundCodeKey), entry.boundCode);
        if (!entry.digest.isEmpty())
            dict.insert(QLatin1String(RVFileMetaContentDigestKey), entry.digest);
        if (entry.unverified)
            dict.insert(QLatin1String(RVFileMetaContentUnverifiedKey), PlistValue::fromBool(true));
        if (generation != 0 && &entry == &m_versions.back()) {
            dict.insert(QLatin1String(RVListAuthenticator::GenerationKey), PlistValue::fromUInt64(generation));
            dict.insert(QLatin1String(RVListAuthenticator::CodeKey), RVListAuthenticator::placeholder());
        }
        list.append(dict);
    }
    QString error;
    // Names may hold characters an XML list cannot carry as they are.
    const QByteArray xml = PropertyList::toXml(PlistTextEscape::escaped(list), &error);
    if (xml.isEmpty() || !error.isEmpty())
        fail(QStringLiteral("Property list serialization failed. Reason: %1").arg(error), kRVMetadataFileUpdateException);
    return xml;
}

std::vector<std::shared_ptr<RVVersionInfo>> RVFileMetaContent::versions() const
{
    // The vector is new but the records are shared, so a change to a returned record changes the
    // entry here.
    std::vector<std::shared_ptr<RVVersionInfo>> out;
    out.reserve(m_versions.size());
    for (const Entry &entry : m_versions)
        out.push_back(entry.info);
    return out;
}

std::shared_ptr<RVVersionInfo> RVFileMetaContent::lastVersion() const
{
    return m_versions.empty() ? nullptr : m_versions.back().info;
}

std::shared_ptr<RVVersionInfo> RVFileMetaContent::versionForId(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    return entry ? entry->info : nullptr;
}

bool RVFileMetaContent::isLastVersion(const QString &versionId) const
{
    return !m_versions.empty() && m_versions.back().info->id() == versionId;
}

QString RVFileMetaContent::fileNameForVersionId(const QString &versionId) const
{
    // The current copy has the plain name. A null id asks for that copy, and an unknown id is
    // answered with the plain name too, so a caller that needs to know whether the id exists asks
    // versionForId.
    if (versionId.isNull() || isLastVersion(versionId))
        return lastComponent(m_path);
    const Entry *entry = entryForId(versionId);
    if (!entry)
        return lastComponent(m_path);
    return datedNameOf(*entry);
}

QByteArray RVFileMetaContent::ivForVersionId(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    // An unknown id and an entry without a vector both give an empty result. The getters for the
    // codes and the digest below behave the same way.
    return entry ? entry->iv : QByteArray();
}

QByteArray RVFileMetaContent::authenticationCodeForVersionId(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    return entry ? entry->authenticationCode : QByteArray();
}

QByteArray RVFileMetaContent::boundCodeForVersionId(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    return entry ? entry->boundCode : QByteArray();
}

QByteArray RVFileMetaContent::digestForVersionId(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    return entry ? entry->digest : QByteArray();
}

// Goes from cheap to costly: existence, length, digest. A length or digest the destination cannot
// supply does not count against the copy, so true means that no mismatch was found. A null id
// stands for the current copy.
bool RVFileMetaContent::storedCopyIsGood(const QString &versionId) const
{
    const Entry *entry = versionId.isNull() ? (m_versions.empty() ? nullptr : &m_versions.back()) : entryForId(versionId);
    if (!entry || !m_deviceFileManager || entry->unverified)
        return false;
    const QString path = inFolder(fileNameForVersionId(entry->info->id()));
    if (!m_deviceFileManager->existsFile(path))
        return false;
    const std::optional<uint64_t> length = m_deviceFileManager->fileLength(path);
    if (length && entry->info->hasActualSize() && *length != PlistValue::toUInt64(entry->info->actualSize()))
        return false;
    if (entry->digest.isEmpty())
        return true;
    const std::optional<QByteArray> digest = m_deviceFileManager->digestOfFile(path);
    return !digest || *digest == entry->digest;
}

bool RVFileMetaContent::isUnverified(const QString &versionId) const
{
    const Entry *entry = entryForId(versionId);
    return entry && entry->unverified;
}

bool RVFileMetaContent::dropUnverifiedLastVersion()
{
    if (!lastVersionIsUnverified())
        return false;
    // Only the record goes; the stored file stays where it is.
    m_versions.pop_back();
    return true;
}

void RVFileMetaContent::setLastVersionDigest(const QByteArray &digest)
{
    // A digest of another length is ignored and the earlier one stays.
    if (!m_versions.empty() && digest.size() == RVContentDigest::Length)
        m_versions.back().digest = digest;
}

// Appends in memory only, and the new entry is the current copy from then on.
// setLastVersionFileName acts on the last entry, so the previous copy has to be moved aside before
// this call. A vector or bound code of another length is left out of the entry.
void RVFileMetaContent::addVersion(std::shared_ptr<RVVersionInfo> version, const QByteArray &iv, const QByteArray &boundCode)
{
    if (!version)
        return;
    Entry entry;
    entry.info = std::move(version);
    if (iv.size() == IVLength)
        entry.iv = iv;
    if (boundCode.size() == AuthenticationCodeLength)
        entry.boundCode = boundCode;
    // The name this copy will carry once it is older, fixed now in the zone of its creation.
    if (entry.info->versionCreationDate().isValid())
        entry.datedName = fileNameWithDate(entry.info->versionCreationDate(), lastComponent(m_path));
    m_versions.push_back(std::move(entry));
}

// Moves the record to the end and keeps the order of the others. No file is renamed here, and an
// unknown id changes nothing.
void RVFileMetaContent::makeLastVersion(const QString &versionId)
{
    for (auto it = m_versions.begin(); it != m_versions.end(); ++it) {
        if (it->info->id() == versionId) {
            // The entry is moved out before erase shifts the later ones. The iterator is invalid
            // from then on, so the loop is left at once.
            Entry moved = std::move(*it);
            m_versions.erase(it);
            m_versions.push_back(std::move(moved));
            return;
        }
    }
}

void RVFileMetaContent::addMetadata(std::shared_ptr<RVFileMetadataInfo> metadata)
{
    if (m_versions.empty())
        fail(QStringLiteral("Cannot add metadata version because there is no existing version"), kRVMetadataFileUpdateException);
    auto &current = m_versions.back().info;
    RVFileMetadataList list = current->metadata().value_or(RVFileMetadataList());
    list.append(std::move(metadata));
    // Records are appended at the end, so dropping from the front keeps the newest
    // MaxMetadataRecords.
    while (list.size() > MaxMetadataRecords)
        list.removeFirst();
    current->setMetadata(list);
}

// Adds up the sizes recorded in the list without asking the destination.
uint64_t RVFileMetaContent::storedBytes() const
{
    uint64_t bytes = 0;
    for (const Entry &entry : m_versions)
        if (entry.info)
            bytes += sizeValue(entry.info->actualSize()) + sizeValue(entry.info->resForkActualSize());
    return bytes;
}

bool RVFileMetaContent::removeRedundantVersions(uint64_t &bytes)
{
    bytes = 0;
    // Keeps m_maxVersions older copies and the current one: with m_maxVersions at 3 and 6 entries,
    // keep is 4 and the first 2 entries go. The files and the records in memory change here, so
    // the list has to be written afterwards.
    const size_t keep = size_t(m_maxVersions) + 1;
    if (m_versions.size() <= keep)
        return false;
    const size_t surplus = m_versions.size() - keep;
    for (size_t i = 0; i < surplus; ++i) {
        const Entry &entry = m_versions[i];
        bytes += sizeValue(entry.info->actualSize()) + sizeValue(entry.info->resForkActualSize());
        if (m_deviceFileManager)
            m_deviceFileManager->removeFile(inFolder(datedNameOf(entry)));
    }
    m_versions.erase(m_versions.begin(), m_versions.begin() + std::ptrdiff_t(surplus));
    return bytes != 0;
}

bool RVFileMetaContent::renameNoReplace(const QString &from, const QString &toName)
{
    return m_deviceFileManager->renameFileNoReplace(from, toName);
}

// Makes records from the files in the folder: dated copies in the order of their stamps, then the
// plain one as the current copy. Nothing is written to the destination, and m_versions is replaced
// only when at least one usable copy was found.
bool RVFileMetaContent::rebuildFromStoredCopies(const QString &originalPath)
{
    if (!m_deviceFileManager)
        return false;
    const QString name = lastComponent(m_path);
    // Splits at the last dot exactly as fileNameWithDate does, so the pattern fits the names made
    // there. Both parts are escaped below, since a file name may hold characters that mean
    // something in a pattern.
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    // "<stem>@yyyy-MM-ddTHH;mm;ss<extension>"
    const QRegularExpression dated(QLatin1Char('^') + QRegularExpression::escape(stem)
                                   + QStringLiteral("@(\\d{4}-\\d{2}-\\d{2}T\\d{2};\\d{2};\\d{2})")
                                   + QRegularExpression::escape(extension) + QLatin1Char('$'));
    QStringList olderNames;
    bool hasPlain = false;
    for (const QString &file : m_deviceFileManager->filesAtPath(folderOf(m_path))) {
        if (file == name)
            hasPlain = true;
        else if (dated.match(file).hasMatch())
            olderNames.append(file);
    }
    // The stamp has fixed widths and starts with the largest unit, so the order of the texts is
    // the order of the times.
    std::sort(olderNames.begin(), olderNames.end(), [&](const QString &a, const QString &b) {
        return dated.match(a).captured(1) < dated.match(b).captured(1);
    });
    std::vector<Entry> rebuilt;
    auto entryFor = [&](const QString &fileName, const QDateTime &created) {
        const QString path = inFolder(fileName);
        auto version = std::make_shared<RVVersionInfo>();
        // The same copies give the same ids each time, so a version listed from copies can be
        // asked for again by its id.
        const uint64_t size = m_deviceFileManager->fileLength(path).value_or(m_deviceFileManager->fileSize(path));
        // The zero byte keeps path and size apart in the hashed text. The path includes the copy's
        // own name, so two copies of equal size still get different ids.
        version->setId(QUuid::createUuidV5(kRebuiltVersionNamespace, RVFileName::encode(path) + '\0' + QByteArray::number(size))
                           .toString(QUuid::WithoutBraces)
                           .toUpper());
        version->setOriginalPath(originalPath);
        // Looks at rebuilt at the time of the call: the first entry gets type 0 and later ones 1,
        // so an entry has to be pushed before the next one is made.
        version->setVersionType(PlistValue::fromInt32(rebuilt.empty() ? 0 : 1));
        version->setEncrypted(PlistValue::fromBool(false));
        version->setActualSize(PlistValue::fromUInt64(size));
        // The stored size also serves as the original size, in line with the entry being marked as
        // not encrypted; readOrRebuild does not come here when isSecure is set.
        version->setOriginalSize(PlistValue::fromUInt64(size));
        version->setLastModifiedDate(m_deviceFileManager->fileDate(path));
        // The plain copy has no stamp in its name, so its creation date falls back to the date of
        // the file.
        version->setVersionCreationDate(created.isValid() ? created : m_deviceFileManager->fileDate(path));
        // The copy's own metadata is not known: a record without fields restores the bytes and
        // dates and leaves mode and owner to the restore.
        auto metadata = RVFileMetadataInfo::fileMetadataInfo();
        metadata->setId(version->id());
        version->setMetadata(RVFileMetadataList{metadata});
        Entry entry;
        entry.info = version;
        // storedCopyIsGood answers false for such an entry, and dropUnverifiedLastVersion can take
        // it out again when it is the last.
        entry.unverified = true;
        return entry;
    };
    // An empty copy beside a damaged list is what a power cut leaves of a copy that was being
    // written: it is no version anyone made.
    const auto empty = [&](const QString &fileName) { return m_deviceFileManager->fileLength(inFolder(fileName)) == std::optional<uint64_t>(0); };
    // A copy whose length the destination cannot give stays listed, as an absent length does not
    // equal 0.
    olderNames.removeIf(empty);
    if (hasPlain && empty(name))
        hasPlain = false;
    for (const QString &older : olderNames) {
        QDateTime created = QDateTime::fromString(dated.match(older).captured(1), QStringLiteral("yyyy-MM-dd'T'HH;mm;ss"));
        Entry entry = entryFor(older, created);
        // The name found on the destination is recorded as it is, so a later change of time zone
        // cannot point this entry at another name.
        entry.datedName = older;
        rebuilt.push_back(std::move(entry));
    }
    // The plain name belongs to the current copy, so it is added after the dated ones.
    if (hasPlain)
        rebuilt.push_back(entryFor(name, QDateTime()));
    if (rebuilt.empty())
        return false;
    m_versions = std::move(rebuilt);
    return true;
}

// Falls back to the stored copies when read() raises, isSecure is false and the list file exists.
// Otherwise, or when no copy is usable, the first exception goes on unchanged. A missing list does
// not raise in read(), so it gives no versions rather than rebuilt ones.
void RVFileMetaContent::readOrRebuild(const QString &originalPath, bool isSecure)
{
    try {
        read();
    } catch (const RVException &) {
        if (isSecure || !m_deviceFileManager || !m_deviceFileManager->existsFile(m_metaContentFilePath)
            || !rebuildFromStoredCopies(originalPath))
            throw;
        RVLOG_WARN(QStringLiteral("The version list of %1 is damaged; its %2 stored copies are listed instead")
                       .arg(m_path)
                       .arg(m_versions.size()));
    }
}

// Tells by size, and by date where the destination keeps dates, whether the file at path can be
// the copy this entry records.
bool RVFileMetaContent::copyMatches(const Entry &entry, const QString &path)
{
    const std::optional<uint64_t> length = m_deviceFileManager->fileLength(path);
    // An unknown size passes here because the date can still decide. Without dates the size is the
    // only evidence, so the return below then also asks for a known length.
    const bool sizeMatches = !entry.info->hasActualSize() || !length || *length == PlistValue::toUInt64(entry.info->actualSize());
    // A destination that keeps no dates (a server) tells its copies apart by their sizes.
    if (!m_deviceFileManager->keepsModificationDates())
        return sizeMatches && length.has_value();
    return sizeMatches && sameModificationDate(entry.info->lastModifiedDate(), m_deviceFileManager->fileDate(path));
}

// Expects the list to have been read. It returns false only when a rename or removal failed, with
// the reason in error if one was passed; true means either nothing to repair or a finished repair.
// The order matters: an older copy under the plain name goes back to its dated name, then an
// unrecorded copy there is removed, and last the current copy returns to the plain name.
bool RVFileMetaContent::recoverInterruptedUpload(QString *error)
{
    if (!hasVersions() || !m_deviceFileManager || m_deviceFileManager->versionsFromFileManager())
        return true;
    const QString dated = lastVersionDatedFileName();
    const QString datedPath = inFolder(dated);
    if (dated.isEmpty() || !m_deviceFileManager->existsFile(datedPath))
        return true;
    // The current copy's dated name is taken. An upload moves the current copy there just
    // before its new copy takes the plain name and the list names it; a restore does the same
    // before an older copy takes the plain name. Stopped in between, the plain name holds an
    // older version (whose own dated name is then free), the copy of an upload the list never
    // recorded (newer than the one moved aside), or the recorded copy itself (and the dated
    // name holds something the list does not know, left as it is).
    if (m_deviceFileManager->existsFile(m_path)) {
        // The last entry is the current copy and is left out of the search.
        for (size_t i = 0; i + 1 < m_versions.size(); ++i) {
            const Entry &older = m_versions[i];
            const QString olderName = datedNameOf(older);
            // An older entry qualifies only when its own dated name is free, so that its file is
            // missing from there, and the plain file matches its record.
            if (olderName == dated || m_deviceFileManager->existsFile(inFolder(olderName)) || !copyMatches(older, m_path))
                continue;
            RVLOG_WARN(QStringLiteral("Giving an older copy of %1 its dated name back after an interrupted restore").arg(m_path));
            if (!renameNoReplace(m_path, olderName)) {
                if (error)
                    *error = QStringLiteral("Unable to rename file %1 to %2").arg(m_path, olderName);
                return false;
            }
            break;
        }
    }
    // Asked again because the loop may just have moved the plain file away, in which case only the
    // last rename is left to do.
    if (m_deviceFileManager->existsFile(m_path)) {
        const Entry &current = m_versions.back();
        const bool datedIsCurrent = copyMatches(current, datedPath);
        bool plainIsCurrent = copyMatches(current, m_path);
        if (plainIsCurrent && datedIsCurrent) {
            // The same size within the same second: the copy moved aside is the older one. On a
            // destination that keeps no dates, the copy under the dated name is the current
            // one, as only an upload or a restore moves it there (every copy's dated name was
            // free when its version was made); the digests tell where the destination reads them.
            const QDateTime plainDate = m_deviceFileManager->fileDate(m_path);
            const QDateTime datedDate = m_deviceFileManager->fileDate(datedPath);
            // Equal or unknown dates give false here, so the copy under the dated name is then
            // taken as the current one unless the digests say otherwise.
            plainIsCurrent = plainDate.isValid() && datedDate.isValid() && plainDate < datedDate;
            if (!current.digest.isEmpty()) {
                const std::optional<QByteArray> plainDigest = m_deviceFileManager->digestOfFile(m_path);
                const std::optional<QByteArray> datedDigest = m_deviceFileManager->digestOfFile(datedPath);
                // The digests overrule the dates only when exactly one of the two copies matches;
                // both or neither matching decides nothing.
                if (plainDigest && datedDigest && (*plainDigest == current.digest) != (*datedDigest == current.digest))
                    plainIsCurrent = *plainDigest == current.digest;
            }
        }
        // The removal below needs both facts: the dated copy is the recorded one and the plain
        // copy is not. With either in doubt, the plain file could be the only copy of the current
        // version.
        if (plainIsCurrent || !datedIsCurrent)
            return true; // the dated name holds no copy of this list: the next move takes another
        RVLOG_WARN(QStringLiteral("Removing the unrecorded copy of %1 left by an interrupted upload").arg(m_path));
        if (!m_deviceFileManager->removeFile(m_path)) {
            if (error)
                *error = QStringLiteral("Unable to remove the unrecorded copy %1").arg(m_path);
            return false;
        }
    }
    // The plain name is free by now, whether it was unused from the start, given up by an older
    // copy or cleared by the removal, so a rename that refuses a taken name can go through.
    if (!resetLastVersionFileName()) {
        if (error)
            *error = QStringLiteral("Unable to rename file %1 to %2").arg(datedPath, lastComponent(m_path));
        return false;
    }
    RVLOG_INFO(QStringLiteral("Restored the current copy of %1 after an interrupted upload").arg(m_path));
    return true;
}

bool RVFileMetaContent::setDamagedListAside()
{
    if (!m_deviceFileManager)
        return false;
    // The list is renamed rather than removed, so its bytes are kept. With the suffix the name no
    // longer ends in .plist, so isMetaContentFile does not take it for a list.
    const QString aside = lastComponent(m_metaContentFilePath)
                          + QStringLiteral(".damaged-%1").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss")));
    // The stamp counts whole seconds. If another list was set aside in the same second, the rename
    // fails instead of replacing it, and the damaged list stays under its name.
    if (!m_deviceFileManager->renameFileNoReplace(m_metaContentFilePath, aside))
        return false;
    m_listMissing = true; // the next write makes the list anew
    return true;
}

bool RVFileMetaContent::sameModificationDate(const QDateTime &stored, const QDateTime &candidate)
{
    // An invalid date matches nothing, not even another invalid one.
    if (!stored.isValid() || !candidate.isValid())
        return false;
    const qint64 a = stored.toMSecsSinceEpoch(), b = candidate.toMSecsSinceEpoch();
    const auto wholeSecond = [](qint64 ms) { return ms % 1000 == 0; };
    // A time without milliseconds may come from a store that keeps whole seconds, so then only the
    // seconds count: 12000 and 12345 ms are the same, while 12001 and 12345 ms are not.
    if (wholeSecond(a) || wholeSecond(b))
        return stored.toSecsSinceEpoch() == candidate.toSecsSinceEpoch();
    return a == b;
}

bool RVFileMetaContent::holdsSameVersion(const RVVersionInfo &stored, const RVVersionInfo &candidate)
{
    if (!sameModificationDate(stored.lastModifiedDate(), candidate.lastModifiedDate()))
        return false;
    const QVariant a = stored.actualSize(), b = candidate.actualSize();
    // A size missing on either side is no difference; the dates, already found equal, then decide
    // alone.
    return !a.isValid() || !b.isValid() || PlistValue::toUInt64(a) == PlistValue::toUInt64(b);
}

QString RVFileMetaContent::lastVersionDatedFileName() const
{
    return m_versions.empty() ? QString() : datedNameOf(m_versions.back());
}

// Frees the plain name for a new copy by moving the current one to its dated name. The name
// actually used is kept in the entry, so the list has to be written afterwards. If no way works,
// it raises kRVRenameFailedException.
void RVFileMetaContent::setLastVersionFileName()
{
    if (m_versions.empty() || !m_deviceFileManager)
        return;
    Entry &current = m_versions.back();
    const QString dated = datedNameOf(current);
    if (renameNoReplace(m_path, dated)) {
        current.datedName = dated;
        return;
    }
    // A rename whose answer was lost may have been carried out: the copy is then under the
    // dated name and no longer under its plain one.
    if (!m_deviceFileManager->existsFile(m_path) && m_deviceFileManager->existsFile(inFolder(dated))) {
        current.datedName = dated;
        return;
    }
    // Something the list does not know holds that name (see recoverInterruptedUpload): the
    // copy takes the next free one, which the list records, and that file stays as it is.
    if (m_deviceFileManager->existsFile(inFolder(dated)) && current.info->versionCreationDate().isValid()) {
        // Names claimed by the list's entries are avoided even when their files are absent, since
        // those versions may still be given their names back.
        QStringList used;
        for (const Entry &entry : m_versions)
            used.append(datedNameOf(entry));
        // Moves the stamp on by one second at a time, so a name ending in 09 is followed by 10 and
        // then 11, and gives up after 1000 tries.
        for (int later = 1; later <= 1000; ++later) {
            const QString other = fileNameWithDate(current.info->versionCreationDate().addSecs(later), lastComponent(m_path));
            if (used.contains(other) || m_deviceFileManager->existsFile(inFolder(other)))
                continue;
            // The name was free a moment ago, so a failure here ends the search and is raised
            // below instead of being tried again with further names.
            if (!renameNoReplace(m_path, other))
                break;
            current.datedName = other;
            return;
        }
    }
    fail(QStringLiteral("Cannot rename %1 to %2").arg(m_path, dated), kRVRenameFailedException);
}

bool RVFileMetaContent::resetLastVersionFileName()
{
    if (m_versions.empty() || !m_deviceFileManager)
        return false;
    // Reverses setLastVersionFileName and fails if the plain name is taken. The entry keeps its
    // dated name, so a later move uses the same one.
    return renameNoReplace(inFolder(datedNameOf(m_versions.back())), lastComponent(m_path));
}

void RVFileMetaContent::deleteVersionFiles()
{
    if (!m_deviceFileManager)
        return;
    // Without records no copy is removed and only the list goes, so the list has to be read before
    // this call.
    if (!m_versions.empty()) {
        for (size_t i = 0; i + 1 < m_versions.size(); ++i)
            m_deviceFileManager->removeFile(inFolder(datedNameOf(m_versions[i])));
        m_deviceFileManager->removeFile(filePathFromMetaContentPath(m_metaContentFilePath));
    }
    // The list goes last, so a stop halfway leaves a list that still names the remaining copies.
    m_deviceFileManager->removeFile(m_metaContentFilePath);
}
