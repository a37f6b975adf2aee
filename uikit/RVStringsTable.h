#pragma once
// The system's texts: every text shown to users is a key looked up in a strings table
// ("<table>.strings", table "Localizable" when none is named) of the resource folder of the
// bundle that shows it. The folders asked, in order: "<language>_<REGION>.lproj" and
// "<language>.lproj" of the user's locale, "en.lproj", "English.lproj", the resource folder
// itself. A key that no table holds is shown as it stands, so a translation is one more table.
//
// Tables are read once per folder and table name (through the platform's .strings reader,
// 1 MiB at most per file; when running as root only files that root owns and only it may
// change) and kept for the life of the process.

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <memory>

class RVBundle;

class RVStringsTable {
public:
    // The table of a resource folder (shared per folder and table).
    static std::shared_ptr<const RVStringsTable> forResourceFolder(const QString &resourceFolder,
                                                                   const QString &table = QString());
    // The table of a bundle's resource folder; an empty table for a null bundle.
    static std::shared_ptr<const RVStringsTable> forBundle(const RVBundle *bundle, const QString &table = QString());

    // The process's own table (the application's or the agent's): set once at start-up.
    static void setMainResourceFolder(const QString &resourceFolder);
    static std::shared_ptr<const RVStringsTable> mainTable();

    // The text of `key`; the key itself when no table holds it.
    QString text(const QString &key) const;
    QString operator()(const QString &key) const { return text(key); }
    bool contains(const QString &key) const;

    explicit RVStringsTable(QList<QVariantMap> dictionaries) : m_dictionaries(std::move(dictionaries)) {}

private:
    QList<QVariantMap> m_dictionaries;   // most specific language first
};

// The text of `key` in the process's own table (RVStringsTable::mainTable()).
QString RVLocalizedString(const QString &key);
