#pragma once
// What a plan's destination accepts as a file name, and the map from source paths to the
// paths the plan uses there.
//
// A name is changed only when it must be: refused characters become a replacement character,
// names longer than the destination allows (less a margin for the names kept beside a file:
// its dated older copies and its version list, whose temporary name is the longest, 34 bytes
// more than the file's) are cut. Every change is kept in the renaming table (absolute source path ->
// absolute path below the plan folder), so a source path always maps to the same destination
// path and restores find the file again. The table, the longest name and the refused
// characters live in the plan settings file on the destination.
//
// One lock guards the three values: the transfer thread maps and changes the table while the
// restore and browse threads look it up. Every change of the table is written to the
// destination through the store function, one write at a time, before anything is stored under
// the changed name: at once, or, for the names of a batch of uploads worked out together, once
// for the whole batch before its first upload (see beginHeldStores).

#include "platform/values/PlistValue.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class RVDeviceFileManagement;
class RVGenericDevice;
class RVPersistentBackupPlanInfo;

class RVDestinationNameMapping {
public:
    // Longest-name values that are not lengths.
    static constexpr qint32 kNeverDetermined = -2;
    static constexpr qint32 kNoLengthAccepted = -1;
    // Names are shortened only for destinations that accept more than this, and then to this
    // much less than the longest name, so that the version list ".Ravlo <name>.plist" and its
    // temporary name "<list>.<16 hex digits>.tmp" still fit.
    static constexpr qint32 kNameMargin = 34;
    // In the refused characters: bytes of names that are not UTF-8 (held in texts as lone
    // surrogates, see platform/files/RVFileName.h) cannot be stored as they are.
    static constexpr QChar kRawByteMarker = QChar(0xDCFF);

    RVDestinationNameMapping() = default;
    RVDestinationNameMapping(const RVDestinationNameMapping &) = delete;
    RVDestinationNameMapping &operator=(const RVDestinationNameMapping &) = delete;

    qint32 maxFileNameLength() const;
    void setMaxFilenameLength(qint32 length);
    QString invalidFilenameCharacters() const;
    void setInvalidFilenameCharacters(const QString &characters);
    RVDictionary renamingMappings() const;
    // Replaces the table; entries whose key or value is not an absolute path are dropped.
    void setRenamingMappings(const RVDictionary &mappings);

    // Beginnings of names the destination keeps for itself (its file manager says which): a
    // name starting so is mapped as one holding a refused character, its first character
    // replaced. Not stored: asked of the destination each time it connects.
    void setReservedNamePrefixes(const QStringList &prefixes);

    // True when the limits should be probed again (never determined, or implausibly short).
    bool needsLimitsProbe() const;

    // Learns the destination's longest name and refused characters: from the device when it
    // knows them, else by creating probe files in the plan folder.
    void retrievesDeviceFilenameLimitations(RVGenericDevice &device, RVDeviceFileManagement &fileManager);

    // The destination path of the source path `path`. With `checkOnlyMapping` only the table is
    // looked up (the path itself when it has no entry) and nothing changes; otherwise the path
    // is mapped, new entries are added and the table is stored.
    QString mapFilename(const QString &path, bool checkOnlyMapping);

    // Reads the plan settings file in the plan folder and takes its three values. The values
    // stay as they are when the file is missing, unreadable or damaged (answers false).
    bool loadFromSettingsFile(RVDeviceFileManagement &fileManager);
    // Takes the three values of a settings record that was read successfully.
    void takeFromSettings(const RVPersistentBackupPlanInfo &settings);
    // Puts the three values into a settings record about to be stored.
    void putInSettings(RVPersistentBackupPlanInfo &settings) const;

    // Writes the plan settings file (with the current values); answers whether it was written.
    // Calls are serialised.
    using StoreFunction = std::function<bool()>;
    void setStoreFunction(StoreFunction store);
    // Runs the store function now, after any write in progress.
    bool storeSettings();

    // Changes of the table that this thread makes from here to endHeldStores are written together
    // at that end, instead of one write each: for the names of one batch of uploads, worked out
    // before any of them starts. Other threads' changes are still written at once.
    void beginHeldStores();
    // Writes the table when a change of it has not reached the destination yet (held, or its
    // write failed); false when that write failed.
    bool endHeldStores();

    // Whether `name` can be the plan's folder on a destination: one plain path component,
    // not hidden, without NUL or "/".
    static bool isSafePlanFolderName(const QString &name);

    // The character put in place of refused ones: "_", or the first of a few others when the
    // destination refuses that too.
    static QChar replacementCharacter(const QString &refused);

private:
    QString mapLocked(const QString &path, bool &tableChanged);

    mutable std::mutex m_lock;
    qint32 m_maxFilenameLength = kNeverDetermined;
    QString m_invalidFilenameCharacters;
    QHash<QString, QString> m_renamingMappings;
    QStringList m_reservedPrefixes;
    // Counts the changes of the table (under m_lock); the count the last successful write
    // carried (under m_storeLock).
    quint64 m_tableChanges = 0;
    quint64 m_storedChanges = 0;

    std::mutex m_storeLock;
    StoreFunction m_store;
};
