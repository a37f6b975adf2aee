/*
 * Turns source paths into paths the destination accepts and remembers every altered path in a
 * table, so that the same source path gives the same answer later. The limits come from the
 * device, from probing it with test files, or from the plan's settings. mapFilename looks in the
 * table first and otherwise has mapLocked rebuild the path name by name; a changed table is then
 * written through the store function, at once or when the thread ends its hold. m_lock guards the
 * limits and the table, m_storeLock the store function and the count of stored changes. Where both
 * are held, m_storeLock is taken first.
 */
#include "daemon/BackupPlan/RVDestinationNameMapping.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVException.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>

namespace {

const QByteArray kProbeContent("Test file");

// The mapping whose changes the current thread holds back until endHeldStores.
thread_local const RVDestinationNameMapping *t_heldBy = nullptr;

// The characters probed, in order; the brackets are probed twice.
const char *const kProbedCharacters[] = {"`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")",
                                         "-", "=", "+", "]", "}", "[", "{", "\\", "|", "]", "}", "[",
                                         "{", "'", "\"", ";", ":", "/", "?", ".", ">", ",", "<"};

// An empty folder gives the bare name and a trailing slash is not doubled, so "/" and "a" give
// "/a". mapLocked can therefore start from an empty string for absolute and relative paths alike.
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Length as the destination counts it: UTF-8 bytes (never fewer than characters).
qsizetype nameLength(const QString &text)
{
    return RVFileName::encode(text).size();
}

// The longest leading part of `text` whose UTF-8 form has at most `bytes` bytes, never
// splitting a character.
QString leftBytes(const QString &text, qsizetype bytes)
{
    // The budget can be zero or negative when the extension alone uses up what the name may have.
    if (bytes <= 0)
        return QString();
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is encoded as one piece, because its halves encoded apart would give a
        // wrong size. With a budget of 2 bytes, "aé" gives "a": 1 byte is used and the 2 of "é"
        // would make 3.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = RVFileName::encode(text.mid(i, units)).size();
        if (used + size > bytes)
            break;
        used += size;
        i += units;
    }
    return text.left(i);
}

// The text without its last `count` characters (a surrogate pair counts as one).
QString chopCharacters(const QString &text, int count)
{
    qsizetype end = text.size();
    // Stops at the start of the text, so a count larger than the text gives an empty string.
    for (int n = 0; n < count && end > 0; ++n) {
        --end;
        if (end > 0 && text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate())
            --end;
    }
    return text.left(end);
}

// Splits a name into base and extension part ("." and what follows the last dot); a leading
// dot alone is no extension.
void splitName(const QString &name, QString &base, QString &extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "a.tar" and ".gz"; ".profile" has its last dot at 0 and stays whole as the
    // base.
    if (dot > 0) {
        base = name.left(dot);
        extension = name.mid(dot);
    } else {
        base = name;
        extension.clear();
    }
}

// Whether the code unit at `i` is an escaped byte (a surrogate outside a pair).
bool isLoneSurrogate(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate())
        return !(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
    if (c.isLowSurrogate())
        return !(i > 0 && text.at(i - 1).isHighSurrogate());
    return false;
}

bool isAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/'));
}

// Whether every name of the absolute `path` is one the destination takes as it is (no refused
// character, no reserved prefix, not too long) and the path holds no empty name: the mapping
// then gives the path itself, which is worked out here without taking the path apart (most
// paths of a plan are such paths).
bool keepsEveryName(const QString &path, const QString &refused, QChar replacement, qint32 longest, const QStringList &reservedPrefixes,
                    qint32 nameMargin, QChar rawByteMarker)
{
    // A relative path or one ending in a slash goes the general way, which drops the trailing
    // slash.
    if (!isAbsolute(path) || path.endsWith(QLatin1Char('/')))
        return false;
    const bool rawBytesRefused = refused.contains(rawByteMarker);
    qsizetype start = 1;
    while (start <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        if (end == start)
            return false; // an empty name: the general way drops it
        const QStringView name = QStringView(path).sliced(start, end - start);
        bool ascii = true;
        for (qsizetype i = start; i < end; ++i) {
            const QChar c = path.at(i);
            ascii = ascii && c.unicode() < 0x80;
            // The same tests as in mapLocked, and they must stay the same: a name let through here
            // is never looked at there. Halves of a proper surrogate pair are not compared with
            // the refused characters; a lone one counts only when raw bytes are refused.
            if ((!c.isSurrogate() && refused.contains(c)) || (rawBytesRefused && isLoneSurrogate(path, i)))
                return false;
        }
        for (const QString &prefix : reservedPrefixes)
            if (name.startsWith(prefix) && name.at(0) != replacement)
                return false;
        // A pure ASCII name has as many bytes as characters, which saves encoding it. A limit not
        // above the margin switches the length test off, as in mapLocked.
        if (longest > nameMargin && (ascii ? name.size() : nameLength(name.toString())) > longest - nameMargin)
            return false;
        start = end + 1;
    }
    return true;
}

// Uses lstat, so a symbolic link counts as an item even when its target is gone. Any failure of
// the call counts as "not there".
bool sourceItemExists(const QString &path)
{
    struct stat st;
    const QByteArray bytes = RVFileName::encode(path);
    return ::lstat(bytes.constData(), &st) == 0;
}

} // namespace

qint32 RVDestinationNameMapping::maxFileNameLength() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_maxFilenameLength;
}

void RVDestinationNameMapping::setMaxFilenameLength(qint32 length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxFilenameLength = length;
}

QString RVDestinationNameMapping::invalidFilenameCharacters() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_invalidFilenameCharacters;
}

void RVDestinationNameMapping::setInvalidFilenameCharacters(const QString &characters)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_invalidFilenameCharacters = characters;
}

RVDictionary RVDestinationNameMapping::renamingMappings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    RVDictionary dict;
    for (auto it = m_renamingMappings.cbegin(); it != m_renamingMappings.cend(); ++it)
        dict.insert(it.key(), it.value());
    return dict;
}

// Replaces the whole table. Entries whose source or destination is not absolute are dropped, and
// the new table is built before the lock is taken, so mappings wait only for the move.
void RVDestinationNameMapping::setRenamingMappings(const RVDictionary &mappings)
{
    QHash<QString, QString> table;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        const QString value = PlistValue::toString(it.value());
        if (isAbsolute(it.key()) && isAbsolute(value))
            table.insert(it.key(), value);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_renamingMappings = std::move(table);
}

void RVDestinationNameMapping::setReservedNamePrefixes(const QStringList &prefixes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reservedPrefixes = prefixes;
    // Every name starts with the empty string, so an empty prefix would make mapLocked replace the
    // first character of every name.
    m_reservedPrefixes.removeAll(QString());
}

bool RVDestinationNameMapping::needsLimitsProbe() const
{
    // A limit of 7, the shortest length the probe tries, still answers true; 15 answers false.
    return maxFileNameLength() <= 11;
}

void RVDestinationNameMapping::retrievesDeviceFilenameLimitations(RVGenericDevice &device,
                                                                  RVDeviceFileManagement &fileManager)
{
    // A device that knows its limits is taken at its word, and no test file is written.
    if (device.knowsFilenameLimitations()) {
        const quint32 length = device.maxFileNameLength();
        std::lock_guard<std::mutex> guard(m_lock);
        // Clamped because a larger unsigned value would turn negative in the signed field.
        m_maxFilenameLength = length > quint32(INT32_MAX) ? INT32_MAX : qint32(length);
        // Servers name their files in UTF-8: bytes that are not are always replaced there.
        m_invalidFilenameCharacters = device.invalidFilenameCharacters();
        if (!m_invalidFilenameCharacters.contains(kRawByteMarker))
            m_invalidFilenameCharacters += kRawByteMarker;
        return;
    }

    qint32 longest = kNoLengthAccepted;
    // Goes from long to short, so the first length accepted is the longest of those tried. The
    // loop then goes on only to remove test files left under the shorter names: if 255 is
    // accepted, 127 down to 7 are just removed.
    for (int n : {511, 255, 127, 63, 31, 15, 7}) {
        const QString name = QLatin1Char('/') + QString(n, QLatin1Char('t'));
        fileManager.removeFile(name);
        if (longest != kNoLengthAccepted)
            continue;
        // Creation alone does not count. The file must also be found under its full name, which
        // rules out a destination that quietly shortens names.
        if (fileManager.createFile(name, kProbeContent) && fileManager.existsFile(name)) {
            longest = n;
            fileManager.removeFile(name);
        }
    }

    QString refused;
    for (const char *character : kProbedCharacters) {
        if (QLatin1String(character) == QLatin1String("/")) {
            refused += QLatin1Char('/'); // separates names everywhere: nothing to ask
            continue;
        }
        const QString name = QStringLiteral("/test%1test").arg(QLatin1String(character));
        try {
            // A test file that already exists proves the character is accepted just as a new one
            // does, and is removed in the same way.
            if (fileManager.existsFile(name) || fileManager.createFile(name, kProbeContent))
                fileManager.removeFile(name);
            else
                refused += QLatin1String(character);
        } catch (const std::exception &) {
            // An unprobeable character is left out of the refused set.
        }
    }

    // A name holding a byte that is not UTF-8 (file systems that check names refuse it).
    {
        const QString name = QStringLiteral("/test") + kRawByteMarker + QStringLiteral("test");
        try {
            if (fileManager.existsFile(name) || fileManager.createFile(name, kProbeContent))
                fileManager.removeFile(name);
            else
                refused += kRawByteMarker;
        } catch (const std::exception &) {
            // Unlike for the characters above, an exception here counts as a refusal, so such
            // bytes get replaced.
            refused += kRawByteMarker;
        }
    }

    // Both limits are set together once all probing is over. The lock is not held during the slow
    // device calls, and a mapping on another thread does not meet the new length with the old
    // characters.
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxFilenameLength = longest;
    m_invalidFilenameCharacters = refused;
}

// A path with its own table entry is answered from it, whatever checkOnlyMapping says. With
// checkOnlyMapping set, a path without an entry comes back unchanged and nothing is added to the
// table.
QString RVDestinationNameMapping::mapFilename(const QString &path, bool checkOnlyMapping)
{
    bool tableChanged = false;
    QString result;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_renamingMappings.constFind(path);
        if (found != m_renamingMappings.cend())
            return found.value();
        if (checkOnlyMapping || path.isEmpty())
            return path;
        result = mapLocked(path, tableChanged);
        if (tableChanged)
            ++m_tableChanges;
    }
    // Runs after m_lock is released, because storeSettings takes that lock itself and std::mutex
    // cannot be locked twice by one thread. While this thread holds stores back, only the raised
    // m_tableChanges tells endHeldStores that there is something to write.
    if (tableChanged && t_heldBy != this)
        storeSettings();
    return result;
}

// The caller must hold m_lock. Sets tableChanged when an entry was added and otherwise leaves it
// alone.
QString RVDestinationNameMapping::mapLocked(const QString &path, bool &tableChanged)
{
    const QString refused = m_invalidFilenameCharacters;
    const QChar replacement = replacementCharacter(refused);
    const qint32 longest = m_maxFilenameLength;
    // The shortcut needs an empty table, since an entry for any folder above the item would change
    // the result even if every name is acceptable.
    if (m_renamingMappings.isEmpty() && keepsEveryName(path, refused, replacement, longest, m_reservedPrefixes, kNameMargin, kRawByteMarker))
        return path;

    QStringList components;
    if (isAbsolute(path))
        components.append(QStringLiteral("/"));
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(name);

    QString result;
    QString source;
    bool tableUsed = false;
    // source grows by the original names and serves as the table key, while result grows by the
    // mapped ones.
    for (const QString &component : components) {
        source = joinPath(source, component);
        const auto entry = m_renamingMappings.constFind(source);
        if (entry != m_renamingMappings.cend()) {
            // The entry holds the whole destination path so far, so it replaces result instead of
            // being joined to it. With "/a:b" mapped to "/a_b", the path "/a:b/c" continues from
            // "/a_b" and ends as "/a_b/c".
            result = entry.value();
            tableUsed = true;
            continue;
        }
        // The root must skip the replacement below, as a probed set of refused characters contains
        // the slash.
        if (component == QLatin1String("/")) {
            result = component;
            continue;
        }

        bool changed = false;
        QString name = component;
        const bool rawBytesRefused = refused.contains(kRawByteMarker);
        for (qsizetype i = 0; i < name.size(); ++i) {
            const QChar c = name.at(i);
            if ((!c.isSurrogate() && refused.contains(c)) || (rawBytesRefused && isLoneSurrogate(name, i))) {
                name[i] = replacement;
                changed = true;
            }
        }
        for (const QString &prefix : m_reservedPrefixes) {
            // Replacing the first character is enough to break the prefix. Once it is the
            // replacement character, further prefixes are passed over, as another replacement
            // would change nothing.
            if (name.startsWith(prefix) && name.at(0) != replacement) {
                name[0] = replacement;
                changed = true;
            }
        }

        QString base;
        QString extension;
        splitName(name, base, extension);
        // Cuts the extension to the dot and three characters first, and the base only if that is
        // not enough. With 20 bytes allowed, 30 letters plus ".jpeg" become 16 letters plus
        // ".jpe".
        if (longest > kNameMargin && nameLength(base + extension) > longest - kNameMargin) {
            changed = true;
            if (extension.size() > 4)
                extension = extension.left(4);
            if (nameLength(base + extension) > longest - kNameMargin)
                base = leftBytes(base, longest - kNameMargin - nameLength(extension));
        }
        QString candidate = joinPath(result, base + extension);

        if (changed) {
            // A changed name must not meet a path another change produced, nor the name of an
            // item beside the source that keeps its own name.
            QSet<QString> taken;
            for (auto it = m_renamingMappings.cbegin(); it != m_renamingMappings.cend(); ++it)
                taken.insert(it.value());
            const QString sourceFolder = source.left(source.lastIndexOf(QLatin1Char('/')));
            const auto collides = [&](const QString &destination, const QString &newName) {
                if (taken.contains(destination))
                    return true;
                const QString sibling = joinPath(sourceFolder.isEmpty() ? QStringLiteral("/") : sourceFolder, newName);
                // A sibling counts only if it keeps its name: one with a table entry goes
                // elsewhere, and the source item itself is no rival. So "a:b" cannot become "a_b"
                // while an unmapped "a_b" lies beside it, and gets "a 2" instead.
                return sibling != source && !m_renamingMappings.contains(sibling) && sourceItemExists(sibling);
            };
            QString newName = base + extension;
            for (int k = 2; collides(candidate, newName) && k != 98; ++k) {
                // The number takes the place of characters cut from the base, so these two forms
                // do not make the name longer. "report_1.txt" is tried as "report 2.txt" and, from
                // 10 on, as "rep 10.txt". A base too short to cut gives way to the bare number.
                if (k <= 9 && base.size() > 2)
                    newName = chopCharacters(base, 2) + QLatin1Char(' ') + QString::number(k) + extension;
                else if (k >= 10 && base.size() > 3)
                    newName = chopCharacters(base, 5) + QLatin1Char(' ') + QString::number(k) + extension;
                else
                    newName = QString::number(k) + extension;
                candidate = joinPath(result, newName);
            }
        }

        // Below a mapped folder even unchanged names get an entry, because their full path differs
        // from the source. The next lookup of the same path is then answered by mapFilename
        // directly.
        if (changed || tableUsed) {
            result = candidate;
            m_renamingMappings.insert(source, result);
            tableUsed = true;
            tableChanged = true;
        } else {
            result = joinPath(result, component);
        }
    }
    return result;
}

// On false the limits and the table stay as they were, whether the file could not be read or did
// not hold a dictionary.
bool RVDestinationNameMapping::loadFromSettingsFile(RVDeviceFileManagement &fileManager)
{
    const QString file = QLatin1Char('/') + NSCommonRavloLocations::ravloBrevaneSettingsFileName();
    const std::optional<QByteArray> data = fileManager.contentOfFile(file);
    if (!data) {
        RVLOG_WARN(QStringLiteral("Can't read the name limits from the plan settings file: the file can't be read"));
        return false;
    }
    QString error;
    const QVariant value = PlistTextEscape::unescaped(PropertyList::readData(*data, &error));
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary) {
        RVLOG_WARN(QStringLiteral("Can't read the name limits from the plan settings file: %1")
                       .arg(error.isEmpty() ? QStringLiteral("not a dictionary") : error));
        return false;
    }
    const auto settings = RVPersistentBackupPlanInfo::persistentBackupPlanInfoWithDictionary(value.toMap());
    takeFromSettings(*settings);
    return true;
}

void RVDestinationNameMapping::takeFromSettings(const RVPersistentBackupPlanInfo &settings)
{
    // Called before the lock is taken, since it locks m_lock itself. Settings without a table
    // empty the current one. m_tableChanges is not raised, so a table just loaded does not count
    // as one still to be written.
    setRenamingMappings(settings.renamingMappings().value_or(RVDictionary()));
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxFilenameLength = settings.maxFileNameLength();
    m_invalidFilenameCharacters = settings.invalidFilenameCharacters();
}

void RVDestinationNameMapping::putInSettings(RVPersistentBackupPlanInfo &settings) const
{
    // Copied before locking for the same reason: renamingMappings takes m_lock itself.
    const RVDictionary table = renamingMappings();
    std::lock_guard<std::mutex> guard(m_lock);
    settings.setMaxFilenameLength(m_maxFilenameLength);
    settings.setInvalidFilenameCharacters(m_invalidFilenameCharacters);
    settings.setRenamingMappings(table);
}

void RVDestinationNameMapping::setStoreFunction(StoreFunction store)
{
    // Waits for a write in progress, as storeSettings keeps m_storeLock while the store function
    // runs. That function must therefore not call setStoreFunction, storeSettings or endHeldStores
    // on this mapping, or it would block on itself.
    std::lock_guard<std::mutex> guard(m_storeLock);
    m_store = std::move(store);
}

bool RVDestinationNameMapping::storeSettings()
{
    std::lock_guard<std::mutex> guard(m_storeLock);
    if (!m_store)
        return false;
    quint64 changes = 0;
    {
        std::lock_guard<std::mutex> tableGuard(m_lock);
        // Changes made while the write runs may miss it, so they are not counted as stored. If 5
        // is read here and a sixth change arrives meanwhile, 5 is recorded and endHeldStores
        // writes again.
        changes = m_tableChanges; // the write takes the table after this
    }
    bool written = false;
    try {
        written = m_store();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
    // After a failure or a caught exception the count stays behind, so that endHeldStores tries
    // again.
    if (written)
        m_storedChanges = std::max(m_storedChanges, changes);
    return written;
}

// The hold belongs to the calling thread, so endHeldStores must be called on that same thread;
// mappings made on other threads still store at once. A thread holds one mapping at a time, and
// holds do not nest: the first end lifts it.
void RVDestinationNameMapping::beginHeldStores()
{
    t_heldBy = this;
}

bool RVDestinationNameMapping::endHeldStores()
{
    if (t_heldBy == this)
        t_heldBy = nullptr;
    quint64 changes = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        changes = m_tableChanges;
    }
    {
        std::lock_guard<std::mutex> guard(m_storeLock);
        // A store started by another thread may already have covered this thread's changes, and
        // then nothing is written. The guard ends with this block because storeSettings locks
        // m_storeLock again.
        if (m_storedChanges >= changes)
            return true;
    }
    return storeSettings();
}

bool RVDestinationNameMapping::isSafePlanFolderName(const QString &name)
{
    // The leading dot also rules out "." and "..", which are not names of a folder of their own.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    // Counted in UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
    // refused.
    return name.toUtf8().size() <= 255;
}

// Takes the first candidate that is not refused: "_:" gives "-". The probe does not test the
// underscore, so another choice comes up only when limits from elsewhere list it. If all five are
// refused, "x" is used anyway.
QChar RVDestinationNameMapping::replacementCharacter(const QString &refused)
{
    for (QChar c : QStringLiteral("_-+~x"))
        if (!refused.contains(c))
            return c;
    return QLatin1Char('x');
}
