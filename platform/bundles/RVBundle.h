#pragma once
// A plug-in bundle: a folder "Name.bundle" holding Info.plist, the shared object named by
// "CFBundleExecutable" and an optional "Resources" folder.
//
// Bundle objects are shared per folder for the life of the process; code is loaded with
// dlopen on first need and never unloaded. When the process runs as root, a bundle whose
// folder, Info.plist or shared object is not owned by root or is writable by group or others
// is refused with a log line.

#include "platform/bundles/RVPrincipalClass.h"
#include "platform/values/PlistValue.h"

#include <QString>

#include <memory>
#include <mutex>

class RVBundle {
public:
    // The bundle at `path` (made once per folder); null when the path is no folder or is
    // refused by the ownership rule.
    static std::shared_ptr<RVBundle> bundleWithPath(const QString &path);

    // The loaded bundle whose shared object holds `address` (a function or object of a
    // plug-in asking for its own bundle); null when none does.
    static std::shared_ptr<RVBundle> bundleContainingAddress(const void *address);

    // When the process runs as root: true when `path` is owned by root and not writable by
    // group or others; `reason` tells why not. Always true for other users.
    static bool isTrustedPath(const QString &path, QString *reason = nullptr);

    const QString &bundlePath() const { return m_path; }
    QString resourcePath() const;
    QString executablePath() const;   // null when Info.plist names no executable
    const RVDictionary &infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString &key) const { return m_info.value(key); }
    QString bundleIdentifier() const;

    // The translation of `key` from "<table>.strings" (table "Localizable" when empty) in the
    // resource folder's "<language>.lproj" for the user's language, then "en", then the
    // resource folder itself; else `value`, or the key when `value` is empty.
    QString localizedStringForKey(const QString &key, const QString &value, const QString &table = QString()) const;

    // Loads the shared object (once). False, with a log line, when it cannot be loaded.
    bool load();
    bool isLoaded() const;

    // The principal class handed by the bundle's entry point; loads the code. Null, with a
    // log line, when the code cannot be loaded or has no usable entry point.
    const RVPrincipalClass *principalClass();

    RVBundle(const QString &path, RVDictionary info);
    RVBundle(const RVBundle &) = delete;
    RVBundle &operator=(const RVBundle &) = delete;

private:
    bool loadLocked();

    QString m_path;
    RVDictionary m_info;
    mutable std::mutex m_mutex;
    void *m_handle = nullptr;
    bool m_triedPrincipal = false;
    const RVPrincipalClass *m_principal = nullptr;
};
