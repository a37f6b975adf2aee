/*
 * Finds texts for keys by searching a list of dictionaries, one for each language folder that had
 * entries. RVLocalizedString() goes through mainTable() to forResourceFolder(), which has
 * loadTable() and readTable() build a table on first request and returns the cached one
 * afterwards. One mutex guards both the cache and the main folder. Until the main folder is set,
 * lookups return their keys.
 */
#include "uikit/RVStringsTable.h"

#include "platform/bundles/RVBundle.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/PlistValue.h"

#include <QFile>
#include <QLocale>

#include <map>
#include <mutex>

namespace {

constexpr qint64 kMaxTableBytes = 1024 * 1024;

std::mutex s_mutex;
std::map<std::pair<QString, QString>, std::shared_ptr<const RVStringsTable>> s_tables;
QString s_mainFolder;

QVariantMap readTable(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !RVBundle::isTrustedPath(path) || !file.open(QIODevice::ReadOnly))
        return {};
    PropertyList::ReadLimits limits;
    limits.maxBytes = kMaxTableBytes;
    QString error;
    const QVariant value = PropertyList::readStrings(file.read(kMaxTableBytes), limits, &error);
    if (!value.isValid())
        RVLOG_WARN(QStringLiteral("Unable to read the strings table %1: %2").arg(path, error));
    return PlistValue::toDictionary(value);
}

std::shared_ptr<const RVStringsTable> loadTable(const QString &folder, const QString &table)
{
    const QString file = (table.isEmpty() ? QStringLiteral("Localizable") : table) + QStringLiteral(".strings");
    const QString locale = QLocale().name();   // "de_CH"
    QStringList folders;
    for (const QString &language : {locale, locale.section(QLatin1Char('_'), 0, 0), QStringLiteral("en"), QStringLiteral("English")}) {
        const QString candidate = folder + QLatin1Char('/') + language + QStringLiteral(".lproj");
        // For "en_US" the language part is "en", which the fixed entry repeats; the check keeps
        // en.lproj from being read twice.
        if (!folders.contains(candidate))
            folders << candidate;
    }
    folders << folder;
    QList<QVariantMap> dictionaries;
    for (const QString &candidate : folders) {
        // A missing or refused file gives an empty map and is left out, so lookups search only
        // dictionaries with entries.
        QVariantMap dict = readTable(candidate + QLatin1Char('/') + file);
        if (!dict.isEmpty())
            dictionaries << std::move(dict);
    }
    return std::make_shared<const RVStringsTable>(std::move(dictionaries));
}

} // namespace

std::shared_ptr<const RVStringsTable> RVStringsTable::forResourceFolder(const QString &resourceFolder, const QString &table)
{
    // An empty folder would turn the candidates into paths such as "/en.lproj" at the file system
    // root.
    if (resourceFolder.isEmpty())
        return std::make_shared<const RVStringsTable>(QList<QVariantMap>());
    std::lock_guard<std::mutex> lock(s_mutex);
    // A first request creates a null slot, filled while the lock is held, so concurrent callers
    // don't load the same table twice. A table without any dictionaries is cached too.
    auto &slot = s_tables[{resourceFolder, table}];
    if (!slot)
        slot = loadTable(resourceFolder, table);
    return slot;
}

std::shared_ptr<const RVStringsTable> RVStringsTable::forBundle(const RVBundle *bundle, const QString &table)
{
    return forResourceFolder(bundle ? bundle->resourcePath() : QString(), table);
}

void RVStringsTable::setMainResourceFolder(const QString &resourceFolder)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_mainFolder = resourceFolder;
}

std::shared_ptr<const RVStringsTable> RVStringsTable::mainTable()
{
    QString folder;
    {
        // The lock must end with this block: forResourceFolder() takes the same mutex, which isn't
        // recursive.
        std::lock_guard<std::mutex> lock(s_mutex);
        folder = s_mainFolder;
    }
    return forResourceFolder(folder);
}

QString RVStringsTable::text(const QString &key) const
{
    for (const QVariantMap &dict : m_dictionaries) {
        const QString value = PlistValue::toString(dict.value(key));
        // Tests for null, not for empty, so a non-null empty text ends the search.
        if (!value.isNull())
            return value;
    }
    return key;
}

bool RVStringsTable::contains(const QString &key) const
{
    // Uses the same test as text(), and so tells a missing key from one whose text equals the key.
    for (const QVariantMap &dict : m_dictionaries)
        if (!PlistValue::toString(dict.value(key)).isNull())
            return true;
    return false;
}

QString RVLocalizedString(const QString &key)
{
    return RVStringsTable::mainTable()->text(key);
}
