#pragma once
// What the photo mappings share: one property-list dictionary per destination, in a file named
// after the device's instance id inside a folder of the daemon's (0600 in a 0700 folder, written
// atomically), kept in memory and written only when it changed. Every operation takes the
// mapping's lock; subclasses read and change `m_mapping` under it and set `m_dirty`.

#include "platform/values/PlistValue.h"

#include <QString>

#include <mutex>

class RVPhotoMappingFile {
public:
    virtual ~RVPhotoMappingFile() = default;

    // A mapping file name must be a single plain component (letters, digits, "-", "_", ".", not
    // starting with a dot); any other name is refused and the mapping keeps no file.
    static bool isValidPlistName(const QString &name);
    // Takes the name and loads its file (a name change reloads). False when the name is refused.
    bool setPlistName(const QString &name);
    void initWithPlistName(const QString &name) { setPlistName(name); }
    QString plistName() const;
    bool isLoaded() const;
    QString filePath() const;

    void load();
    // Writes the file when something changed since the last write; false when that failed.
    bool store();
    // Forgets everything and deletes the file.
    void clear();

protected:
    // The folder that holds the mapping files of this kind.
    virtual QString folder() const = 0;

    mutable std::mutex m_lock;
    RVDictionary m_mapping;
    bool m_loaded = false;
    bool m_dirty = false;

private:
    QString m_plistName;
};
