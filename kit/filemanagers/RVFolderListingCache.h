#pragma once
// Listings of a server's folders used lately, shared by every connection to one account: each
// is kept for a short while (what others change on the server is seen soon), and what any of the
// connections changes is written into it. Safe to use from several threads at once.
//
// A listing taken while another connection changed its folder may or may not show that change:
// the changes noted between the moment it was asked for (generation) and the moment it is kept
// are applied to it again, so that it says what the connections did last.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

class RVFolderListingCache {
public:
    struct Item {
        QString name;
        int64_t size = 0;
        bool isDirectory = false; // folders, and links the server lists (they may lead anywhere)
        bool isLink = false;
    };
    // Where the cache stood when a listing was asked for.
    struct Generation {
        uint64_t epoch = 0;
        uint64_t change = 0;
    };

    static constexpr int64_t kLifetimeMs = 2000;
    static constexpr int kFolders = 32;

    // Folders are named by their components joined with "/" ("" for the login folder).
    static QByteArray keyOf(const QList<QByteArray> &components);

    std::optional<QList<Item>> fresh(const QByteArray &folder) const;
    bool hasFresh(const QByteArray &folder) const { return fresh(folder).has_value(); }
    Generation generation(const QByteArray &folder) const;
    // Keeps the listing with the changes noted since `asked` applied (dropped when they are no
    // longer all known, or everything was forgotten meanwhile).
    void keep(const QByteArray &folder, const QList<Item> &items, const Generation &asked);
    // How many items the last listing kept of the folder held, fresh or not (nullopt: none was
    // kept since the cache was last cleared).
    std::optional<qsizetype> lastKnownCount(const QByteArray &folder) const;
    // The item now stands under the path (nullopt: nothing does).
    void noteChange(const QList<QByteArray> &components, const std::optional<Item> &item);
    // An upload to the path ended with this result; a failed one may have left part of a file.
    void noteUpload(const QList<QByteArray> &components, bool succeeded, int64_t size);
    // The item under the path, when a fresh listing of its folder shows it.
    std::optional<Item> cachedItem(const QList<QByteArray> &components) const;
    // True when the folder is known to be there, however long ago that was learnt: a listing of
    // it was kept, one of its parent showed it, or a connection made it; and nothing since
    // deleted or moved it or a folder above it (forget() leaves it known).
    bool knownFolder(const QList<QByteArray> &folder) const;
    // True when a fresh listing of its folder, or of a folder above, shows the item is not there
    // (never for a name beginning with a dot when the listings may leave such names out).
    bool knownMissing(const QList<QByteArray> &components) const;
    // The server's listings may leave out names that begin with a dot (until told otherwise).
    void setHidesDotNames(bool hides) { m_hidesDotNames = hides; }
    bool hidesDotNames() const { return m_hidesDotNames; }
    // Forgets the listing of one folder (what changed in it is not known); the folders known
    // to be there stay known.
    void forget(const QList<QByteArray> &folder);
    // Forgets the folder and everything below it ("" : everything).
    void dropTree(const QList<QByteArray> &folder);
    void clear();

private:
    struct Listing {
        int64_t takenMs = 0;
        QList<Item> items;
    };
    struct Change {
        uint64_t number = 0;
        int64_t atMs = 0;
        QByteArray folder;
        QString name;
        std::optional<Item> item;
        bool forgotten = false; // the whole folder
        bool subtree = false;   // and every folder below it
    };
    void journalLocked(Change change);
    void noteFolderLocked(const QByteArray &key, const std::optional<Item> &item);
    void dropFoldersLocked(const QByteArray &key);
    const Listing *freshLocked(const QByteArray &key) const;
    static void applyTo(QList<Item> &items, const QString &name, const std::optional<Item> &item);

    mutable std::mutex m_lock;
    QHash<QByteArray, Listing> m_listings;
    QHash<QByteArray, qsizetype> m_counts; // of the last listing kept of each folder
    QSet<QByteArray> m_folders;            // known to be there (see knownFolder)
    // The changes noted lately, oldest first: those of the last `kJournalMs`, at most
    // `kJournalChanges`. A listing asked for before the oldest one kept is not kept.
    QList<Change> m_journal;
    uint64_t m_changes = 0;
    uint64_t m_epoch = 0;
    std::atomic<bool> m_hidesDotNames{false};
    static constexpr int64_t kJournalMs = 60000;
    static constexpr qsizetype kJournalChanges = 16384;
};
