/*
 * Turns folders on disk into bundle objects, reads their Info.plist and localized strings, and
 * loads their code with dlopen() to reach a principal class. bundleWithPath() hands out one shared
 * object per canonical folder from a process-wide registry, and principalClass() loads the code on
 * first need and remembers the outcome. When the process runs as root, the folder, Info.plist,
 * executable and strings files each have to pass isTrustedPath() before use. The registry has its
 * own mutex, while each bundle's m_mutex guards its handle and principal class.
 */
#include "platform/bundles/RVBundle.h"

#include "platform/logging/RVLogger.h"

#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Bundles by canonical folder path; never emptied, as loaded code is never unloaded.
QHash<QString, std::shared_ptr<RVBundle>> &registry()
{
    // Allocated and not deleted, so the table is still usable while other static objects are
    // destroyed at exit.
    static auto *bundles = new QHash<QString, std::shared_ptr<RVBundle>>;
    return *bundles;
}

} // namespace

RVBundle::RVBundle(const QString &path, RVDictionary info) : m_path(path), m_info(std::move(info)) {}

// The ownership and mode tests apply only when the effective user is root. stat() follows links,
// so the target is what counts: a root-owned file with mode 0755 passes, one with 0775 is refused.
// `reason` may be null and is set only on refusal.
bool RVBundle::isTrustedPath(const QString &path, QString *reason)
{
    if (geteuid() != 0)
        return true;
    struct stat st {};
    if (stat(RVFileName::encode(path).constData(), &st) != 0) {
        if (reason)
            *reason = QStringLiteral("cannot be read");
        return false;
    }
    if (st.st_uid != 0) {
        if (reason)
            *reason = QStringLiteral("not owned by root");
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (reason)
            *reason = QStringLiteral("writable by group or others");
        return false;
    }
    return true;
}

std::shared_ptr<RVBundle> RVBundle::bundleWithPath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return nullptr;
    // Resolves links and relative parts, so different spellings of one folder find the same
    // registry entry.
    const QString canonical = info.canonicalFilePath();
    // Held from the lookup to the insert, so two threads asking for the same folder cannot each
    // make a bundle.
    std::lock_guard<std::mutex> lock(registryMutex());
    if (auto existing = registry().value(canonical))
        return existing;
    QString reason;
    if (!isTrustedPath(canonical, &reason)) {
        RVLOG_ERROR(QStringLiteral("Refusing the bundle at path %1: %2").arg(canonical, reason));
        return nullptr;
    }
    const QString infoPath = canonical + QStringLiteral("/Info.plist");
    // Stays empty when there is no Info.plist. Such a folder still becomes a bundle that can serve
    // resources, but it names no executable to load.
    RVDictionary dict;
    if (QFileInfo::exists(infoPath)) {
        if (!isTrustedPath(infoPath, &reason)) {
            RVLOG_ERROR(QStringLiteral("Refusing the bundle at path %1: Info.plist %2").arg(canonical, reason));
            return nullptr;
        }
        PropertyList::ReadLimits limits;
        limits.maxBytes = 1024 * 1024;
        QString error;
        const QVariant value = PropertyList::readFile(infoPath, limits, &error);
        if (!value.isValid())
            RVLOG_ERROR(QStringLiteral("Unable to read %1: %2").arg(infoPath, error));
        dict = PlistValue::toDictionary(value);
    }
    auto bundle = std::make_shared<RVBundle>(canonical, dict);
    registry().insert(canonical, bundle);
    return bundle;
}

std::shared_ptr<RVBundle> RVBundle::bundleContainingAddress(const void *address)
{
    Dl_info info {};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return nullptr;
    // The code file must lie directly in the bundle folder, as executablePath() also assumes:
    // /a/X.bundle/X leads to /a/X.bundle, while a file one folder deeper gives null.
    const QString folder = QFileInfo(RVFileName::decode(info.dli_fname)).absolutePath();
    if (!folder.endsWith(QStringLiteral(".bundle")))
        return nullptr;
    return bundleWithPath(folder);
}

QString RVBundle::resourcePath() const
{
    return m_path + QStringLiteral("/Resources");
}

QString RVBundle::executablePath() const
{
    const QString name = PlistValue::toString(m_info.value(QStringLiteral("CFBundleExecutable")));
    // The name has to be a single entry of the bundle folder. An empty result makes loadLocked()
    // fail.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral("..") || name == QStringLiteral("."))
        return {};
    return m_path + QLatin1Char('/') + name;
}

QString RVBundle::bundleIdentifier() const
{
    return PlistValue::toString(m_info.value(QStringLiteral("CFBundleIdentifier")));
}

QString RVBundle::localizedStringForKey(const QString &key, const QString &value, const QString &table) const
{
    const QString file = (table.isEmpty() ? QStringLiteral("Localizable") : table) + QStringLiteral(".strings");
    const QString locale = QLocale().name();   // "de_CH"
    // Searched from specific to general: for de_CH these are de_CH.lproj, de.lproj, en.lproj,
    // English.lproj and then the resource folder itself.
    QStringList folders;
    for (const QString &language : {locale, locale.section(QLatin1Char('_'), 0, 0), QStringLiteral("en"), QStringLiteral("English")})
        folders << resourcePath() + QLatin1Char('/') + language + QStringLiteral(".lproj");
    folders << resourcePath();
    for (const QString &folder : folders) {
        QFile strings(folder + QLatin1Char('/') + file);
        if (!strings.exists() || !isTrustedPath(strings.fileName()) || !strings.open(QIODevice::ReadOnly))
            continue;
        const QString text = PlistValue::toString(
            PlistValue::toDictionary(PropertyList::readStrings(strings.read(1024 * 1024))).value(key));
        // A null text, as for a key missing from this table, moves the search on to the next
        // folder.
        if (!text.isNull())
            return text;
    }
    return value.isEmpty() ? key : value;
}

bool RVBundle::isLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle != nullptr;
}

bool RVBundle::load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return loadLocked();
}

// Needs m_mutex held by the caller. It is separate from load() because principalClass() already
// holds the mutex, which cannot be locked twice by one thread.
bool RVBundle::loadLocked()
{
    if (m_handle)
        return true;
    const QString executable = executablePath();
    if (executable.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Bundle at path %1 names no executable").arg(m_path));
        return false;
    }
    QString reason;
    if (!isTrustedPath(executable, &reason)) {
        RVLOG_ERROR(QStringLiteral("Refusing to load %1: %2").arg(executable, reason));
        return false;
    }
    // Never closed: objects made by the bundle's code live as long as the process.
    m_handle = dlopen(RVFileName::encode(executable).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *error = dlerror();
        RVLOG_ERROR(QStringLiteral("Unable to load %1: %2").arg(executable, QString::fromLocal8Bit(error ? error : "")));
        return false;
    }
    return true;
}

const RVPrincipalClass *RVBundle::principalClass()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_triedPrincipal)
        return m_principal;
    if (!loadLocked())
        return nullptr;   // tried again on the next call
    // Set only once the code is loaded, so a failed load is retried, whereas a missing entry point
    // or unusable class is final and later calls return null without logging again.
    m_triedPrincipal = true;
    auto entry = reinterpret_cast<RVPrincipalClassEntry>(dlsym(m_handle, RV_PRINCIPAL_CLASS_ENTRY));
    if (!entry) {
        RVLOG_ERROR(QStringLiteral("Bundle at path %1 has no entry point %2").arg(m_path, QStringLiteral(RV_PRINCIPAL_CLASS_ENTRY)));
        return nullptr;
    }
    const RVPrincipalClass *cls = entry();
    // The order matters: the version is compared before className and make are read, as a table
    // with another version may be laid out differently.
    if (!cls || cls->abiVersion != RV_PRINCIPAL_CLASS_ABI || !cls->className || !cls->make) {
        RVLOG_ERROR(QStringLiteral("Bundle at path %1 hands no usable principal class").arg(m_path));
        return nullptr;
    }
    m_principal = cls;
    return m_principal;
}
