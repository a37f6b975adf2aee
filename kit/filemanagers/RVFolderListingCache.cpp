/*
 * Keeps folder listings for a limited time, patches them as changes are reported, and tells from
 * them whether an item is there or missing. A caller takes generation() before asking for a
 * listing and passes it to keep(), which replays the changes journaled since then or gives the
 * listing up. Item counts and known folders are held beside the listings and do not expire with
 * them. One lock guards this state, and the methods ending in Locked expect it to be held.
 */
#include "kit/filemanagers/RVFolderListingCache.h"

#include <chrono>

namespace {

int64_t nowMs()
{
    // The steady clock keeps ages right when the system time is set forward or back.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Joins the names with slashes, so "a" and "b" give "a/b"; an empty list gives the empty key,
// which stands for the root.
QByteArray RVFolderListingCache::keyOf(const QList<QByteArray> &components)
{
    QByteArray out;
    for (const QByteArray &c : components) {
        if (!out.isEmpty())
            out += '/';
        out += c;
    }
    return out;
}

// The pointer leads into m_listings, so it is good only while the lock is held and the table is
// unchanged.
const RVFolderListingCache::Listing *RVFolderListingCache::freshLocked(const QByteArray &key) const
{
    const auto found = m_listings.constFind(key);
    if (found == m_listings.constEnd() || nowMs() - found->takenMs >= kLifetimeMs)
        return nullptr;
    return &*found;
}

std::optional<QList<RVFolderListingCache::Item>> RVFolderListingCache::fresh(const QByteArray &folder) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (const Listing *listing = freshLocked(folder))
        return listing->items;
    return std::nullopt;
}

// Answers even after the listing has expired or was dropped, so the count is a hint and may be out
// of date.
std::optional<qsizetype> RVFolderListingCache::lastKnownCount(const QByteArray &folder) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_counts.constFind(folder);
    return found == m_counts.constEnd() ? std::nullopt : std::optional<qsizetype>(*found);
}

// Changes are numbered across the whole cache, so the folder does not matter here.
RVFolderListingCache::Generation RVFolderListingCache::generation(const QByteArray &) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return Generation{m_epoch, m_changes};
}

// Removing first makes this serve for additions, replacements and removals alike, without
// duplicates. The name comes from the argument because the item may carry none, as in noteUpload.
void RVFolderListingCache::applyTo(QList<Item> &items, const QString &name, const std::optional<Item> &item)
{
    items.removeIf([&](const Item &cached) { return cached.name == name; });
    if (item) {
        Item added = *item;
        added.name = name;
        items.append(added);
    }
}

void RVFolderListingCache::keep(const QByteArray &folder, const QList<Item> &items, const Generation &asked)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The cache was cleared while the listing was under way, so nothing in it can be relied on.
    if (asked.epoch != m_epoch)
        return;
    QList<Item> kept = items;
    if (m_counts.size() >= 4096)
        m_counts.clear();
    // Noted before the journal is checked, so the count is kept even when the listing itself is
    // given up.
    m_counts.insert(folder, items.size());
    if (asked.change < m_changes) {
        // Every change since the listing was asked for must still be known.
        if (m_journal.isEmpty() || m_journal.first().number > asked.change + 1)
            return;
        for (const Change &change : std::as_const(m_journal)) {
            if (change.number <= asked.change)
                continue;
            // The added slash keeps a dropped "a/b" from matching "a/bc".
            if (change.subtree && (folder == change.folder || folder.startsWith(change.folder + '/')))
                return;
            if (change.folder != folder)
                continue;
            // A forgotten folder changed in a way that was not described, so there is nothing to
            // replay.
            if (change.forgotten)
                return;
            applyTo(kept, change.name, change.item);
        }
    }
    const int64_t now = nowMs();
    m_listings.removeIf([now](const auto &entry) { return now - entry.value().takenMs >= kLifetimeMs; });
    // A folder already held is simply overwritten; only a new one pushes out the oldest listing
    // when the table is full.
    if (m_listings.size() >= kFolders && !m_listings.contains(folder)) {
        auto oldest = m_listings.begin();
        for (auto it = m_listings.begin(); it != m_listings.end(); ++it) {
            if (it->takenMs < oldest->takenMs)
                oldest = it;
        }
        m_listings.erase(oldest);
    }
    m_listings.insert(folder, Listing{now, kept});
    // A listing that came back proves the folder itself exists, as well as the real folders in it.
    // Links are left out.
    noteFolderLocked(folder, Item{QString(), 0, true, false});
    for (const Item &item : std::as_const(kept)) {
        if (item.isDirectory && !item.isLink)
            noteFolderLocked(folder.isEmpty() ? item.name.toUtf8() : folder + '/' + item.name.toUtf8(), item);
    }
}

// Anything but a real folder under this key, including nothing at all, means no folder can be
// known at it or below it.
void RVFolderListingCache::noteFolderLocked(const QByteArray &key, const std::optional<Item> &item)
{
    if (!item || !item->isDirectory || item->isLink) {
        dropFoldersLocked(key);
        return;
    }
    // Emptying the set is harmless: a folder not in it is merely not known, which is not the same
    // as missing.
    if (m_folders.size() >= 8192)
        m_folders.clear();
    m_folders.insert(key);
}

void RVFolderListingCache::dropFoldersLocked(const QByteArray &key)
{
    if (key.isEmpty()) {
        m_folders.clear();
        return;
    }
    const QByteArray below = key + '/';
    m_folders.removeIf([&](const QByteArray &known) { return known == key || known.startsWith(below); });
}

bool RVFolderListingCache::knownFolder(const QList<QByteArray> &folder) const
{
    if (folder.isEmpty())
        return true;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folders.contains(keyOf(folder));
}

// Call this once the change has been made: an item means it now exists in that form, none means it
// is gone. The journal entry covers listings still under way, and the one already held is patched
// in place without renewing its age.
void RVFolderListingCache::noteChange(const QList<QByteArray> &components, const std::optional<Item> &item)
{
    if (components.isEmpty())
        return;
    const QByteArray key = keyOf(components.mid(0, components.size() - 1));
    const QString name = QString::fromUtf8(components.last());
    std::lock_guard<std::mutex> lock(m_lock);
    journalLocked(Change{0, 0, key, name, item, false, false});
    noteFolderLocked(keyOf(components), item);
    const auto found = m_listings.find(key);
    if (found != m_listings.end())
        applyTo(found->items, name, item);
}

void RVFolderListingCache::journalLocked(Change change)
{
    const int64_t now = nowMs();
    // Old entries go from the front only, which keeps the numbers in the journal consecutive, as
    // keep() needs.
    while (!m_journal.isEmpty() && (m_journal.size() >= kJournalChanges || now - m_journal.first().atMs >= kJournalMs))
        m_journal.removeFirst();
    change.number = ++m_changes;
    change.atMs = now;
    m_journal.append(std::move(change));
}

void RVFolderListingCache::forget(const QList<QByteArray> &folder)
{
    const QByteArray key = keyOf(folder);
    std::lock_guard<std::mutex> lock(m_lock);
    journalLocked(Change{0, 0, key, QString(), std::nullopt, true, false});
    m_listings.remove(key);
    // Only what is in it is no longer known: the folder and those known below it are still
    // there (a rename of a file into it, the common case, moves no folder; one that may have
    // moved a folder drops that folder's tree itself).
}

void RVFolderListingCache::noteUpload(const QList<QByteArray> &components, bool succeeded, int64_t size)
{
    if (!succeeded) {
        // After a failure it is unclear what the folder holds, so its tree is dropped instead of
        // patched. For a file in the root this clears the whole cache.
        dropTree(components.mid(0, components.size() - 1));
        return;
    }
    Item file;
    file.size = size;
    noteChange(components, file);
}

// No value means either that the folder has no fresh listing or that the name is not in it;
// knownMissing tells the two apart.
std::optional<RVFolderListingCache::Item> RVFolderListingCache::cachedItem(const QList<QByteArray> &components) const
{
    if (components.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_lock);
    const Listing *listing = freshLocked(keyOf(components.mid(0, components.size() - 1)));
    if (!listing)
        return std::nullopt;
    const QString name = QString::fromUtf8(components.last());
    for (const Item &cached : listing->items) {
        if (cached.name == name)
            return cached;
    }
    return std::nullopt;
}

bool RVFolderListingCache::knownMissing(const QList<QByteArray> &components) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The deepest folder on the way with a fresh listing tells, when it lacks the next name.
    for (qsizetype k = components.size() - 1; k >= 0; --k) {
        const Listing *listing = freshLocked(keyOf(components.mid(0, k)));
        if (!listing)
            continue;
        // Names with control bytes are left out of listings: those are asked for; so are
        // hidden names where listings leave them out.
        const QByteArray &bytes = components.at(k);
        if (m_hidesDotNames && bytes.startsWith('.'))
            return false;
        for (const char c : bytes) {
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                return false;
        }
        const QString name = QString::fromUtf8(bytes);
        for (const Item &item : listing->items) {
            if (item.name == name)
                return false;
        }
        return true;
    }
    return false;
}

void RVFolderListingCache::dropTree(const QList<QByteArray> &folder)
{
    const QByteArray key = keyOf(folder);
    if (key.isEmpty()) {
        // clear() takes the lock itself, so it has to be called before the lock is taken here.
        clear();
        return;
    }
    const QByteArray below = key + '/';
    std::lock_guard<std::mutex> lock(m_lock);
    m_listings.removeIf([&](const auto &entry) { return entry.key() == key || entry.key().startsWith(below); });
    dropFoldersLocked(key);
    // No listing of these folders under way is kept either.
    journalLocked(Change{0, 0, key, QString(), std::nullopt, true, true});
}

void RVFolderListingCache::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_listings.clear();
    m_counts.clear();
    m_folders.clear();
    m_journal.clear();
    // The new epoch makes keep() refuse listings asked for before this point, whose changes can no
    // longer be replayed from the emptied journal.
    ++m_epoch;
}
