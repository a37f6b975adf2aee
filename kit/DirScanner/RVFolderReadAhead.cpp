/*
 * Lists folders on background threads before the walk that needs them gets there. Folders are
 * keyed by place, ordered so that a folder comes ahead of its contents. A place moves from
 * m_requested through m_reading to m_done, and a finished listing adds requests for its
 * subfolders. The walk calls take for a listing, or an empty result that leaves the folder to the
 * walk, and skip to drop a subtree. m_lock guards these containers, and m_entriesWaiting holds
 * readers back when many entries are still untaken.
 */
#include "kit/DirScanner/RVFolderReadAhead.h"
#include "platform/threads/RVThreadName.h"

#include "kit/Utils/crc64.h"
#include "platform/files/RVNoFollowPath.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// True when folder is a prefix of place, so a place lies within itself: {2,5} is within {2}, but
// not the reverse.
bool isWithin(const RVFolderReadAhead::Place &place, const RVFolderReadAhead::Place &folder)
{
    return place.size() >= folder.size() && std::equal(folder.begin(), folder.end(), place.begin());
}

struct FolderCloser {
    void operator()(DIR *folder) const { closedir(folder); }
};

} // namespace

RVFolderReadAhead::RVFolderReadAhead(int rootFd, const std::string &rootPath, uint32_t bitmap, int threads)
    : m_rootPath(rootPath), m_bitmap(bitmap), m_identity(RVThreadFSIdentity::current())
{
    // A duplicate of its own, so the caller may close its descriptor while readers still open
    // folders beneath this one. It and the device are set before the first thread starts.
    m_rootFd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    struct stat st;
    if (m_rootFd < 0 || ::fstat(m_rootFd, &st) != 0)
        return; // no readers: the walk lists every folder itself
    m_rootDevice = st.st_dev;
    try {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                RVThreadName::set("rv-readahead");
                readLoop();
            });
    } catch (const std::system_error &) {
        // Fewer readers than asked for (none at worst): the walk lists the rest itself.
    }
}

RVFolderReadAhead::~RVFolderReadAhead()
{
    {
        // Setting the flag under the lock keeps a reader from testing it and then sleeping past
        // the notification.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_finished.notify_all();
    for (auto &thread : m_threads)
        thread.join();
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

// For example, 4 cores give 1 reader, 5 give 2, and 7 or more give 3.
int RVFolderReadAhead::threadsFor(unsigned cores)
{
    // The walk itself keeps one processor busy; the readers take at most half of the others.
    return cores <= 2 ? 0 : int(std::min(3u, (cores - 1) / 2));
}

void RVFolderReadAhead::request(const Place &place, std::string relative)
{
    if (m_threads.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only places after the last one taken are worth reading. Subfolders of the folder just
        // taken qualify, as {1} sorts before {1,0}.
        if (m_hasTaken && !(m_taken < place))
            return;
        m_requested.emplace(place, std::move(relative));
        // Busy readers look at m_requested again before they sleep, so they need no wake.
        if (m_idleReaders == 0)
            return;
    }
    m_wake.notify_one();
}

std::optional<RVFolderReadAhead::Listing> RVFolderReadAhead::take(const Place &place)
{
    if (m_threads.empty())
        return std::nullopt;
    std::unique_lock<std::mutex> lock(m_lock);
    m_taken = place;
    m_hasTaken = true;
    // The walk goes on from here: what lies before is never asked for again.
    for (auto it = m_done.begin(); it != m_done.end() && it->first < place;) {
        if (it->second)
            m_entriesWaiting -= it->second->entries.size();
        it = m_done.erase(it);
    }
    m_requested.erase(m_requested.begin(), m_requested.lower_bound(place));
    std::optional<Listing> result;
    // A request no reader has started is withdrawn and the result stays empty, so the walk lists
    // the folder at once. Otherwise the walk waits only while a reader has this folder in hand.
    if (m_requested.erase(place) == 0) {
        m_walkWaits = true;
        m_finished.wait(lock, [&] { return m_stop || m_reading.count(place) == 0; });
        m_walkWaits = false;
        const auto found = m_done.find(place);
        if (found != m_done.end()) {
            result = std::move(found->second);
            if (result)
                m_entriesWaiting -= result->entries.size();
            m_done.erase(found);
        }
    }
    const bool wakeReader = m_idleReaders > 0 && !m_requested.empty() && m_entriesWaiting < kMaxEntriesWaiting;
    lock.unlock();
    if (wakeReader)
        m_wake.notify_one(); // room was made
    return result;
}

void RVFolderReadAhead::skip(const Place &place)
{
    if (m_threads.empty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_skipped = place;
    m_hasSkipped = true;
    // A subtree is one contiguous run in the map: for {1} it covers {1}, {1,0} and {1,3,2} and
    // ends at {2}.
    for (auto it = m_done.lower_bound(place); it != m_done.end() && isWithin(it->first, place);) {
        if (it->second)
            m_entriesWaiting -= it->second->entries.size();
        it = m_done.erase(it);
    }
    for (auto it = m_requested.lower_bound(place); it != m_requested.end() && isWithin(it->first, place);)
        it = m_requested.erase(it);
}

// The lock is held except while waiting, waking another reader or listing a folder. A reader that
// cannot take the identity ends; requests left unserved are withdrawn by take.
void RVFolderReadAhead::readLoop()
{
    // The readers see what the walk may see, no more.
    if (!RVThreadFSIdentity::take(m_identity))
        return;
    RVFolderEntryReader reader(m_bitmap);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        const auto mayRead = [&] {
            return m_stop || (!m_requested.empty() && (m_entriesWaiting < kMaxEntriesWaiting || m_done.empty()));
        };
        if (!mayRead()) {
            ++m_idleReaders;
            m_wake.wait(lock, mayRead);
            --m_idleReaders;
        }
        if (m_stop)
            return;
        auto next = m_requested.begin();
        const Place place = next->first;
        const std::string relative = std::move(next->second);
        m_requested.erase(next);
        m_reading.insert(place);
        // Another idle reader takes the next one (each wakes the next while work is left).
        const bool wakeAnother = m_idleReaders > 0 && mayRead();
        lock.unlock();
        if (wakeAnother)
            m_wake.notify_one();

        std::optional<Listing> listing;
        try {
            listing = readFolder(relative, reader);
        } catch (...) {
            listing.reset(); // out of memory, most likely: the walk lists it itself
        }

        lock.lock();
        m_reading.erase(place);
        // The walk may have passed or skipped this folder during the read. With m_taken at {2}, a
        // listing for {1,4} is dropped and its subfolders are not requested.
        const bool wanted = !(m_hasTaken && place < m_taken) && !(m_hasSkipped && isWithin(place, m_skipped));
        bool asked = false;
        if (wanted) {
            if (listing) {
                m_entriesWaiting += listing->entries.size();
                for (size_t i = 0; i < listing->folderNames.size(); ++i) {
                    // A subfolder's place is its parent's plus its index in folderNames: the
                    // second subfolder of {3} becomes {3,1}.
                    Place child = place;
                    child.push_back(uint32_t(i));
                    m_requested.emplace(std::move(child), relative.empty() ? listing->folderNames[i] : relative + '/' + listing->folderNames[i]);
                    asked = true;
                }
            }
            // An empty result is stored too. m_reading and m_done change under one hold of the
            // lock, so a waiting walk sees both changes.
            m_done.emplace(place, std::move(listing));
        }
        if (m_walkWaits)
            m_finished.notify_all();
        if (asked && m_idleReaders > 0)
            m_wake.notify_one();
    }
}

std::optional<RVFolderReadAhead::Listing> RVFolderReadAhead::readFolder(const std::string &relative, RVFolderEntryReader &reader)
{
    const int fd = RVNoFollowPath::openBeneath(m_rootFd, QByteArray::fromRawData(relative.data(), qsizetype(relative.size())), kOpenFlags);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != m_rootDevice) {
        ::close(fd); // another file system: the walk looks at what it is first
        return std::nullopt;
    }
    // On success the stream owns fd and closes it when this method returns; on failure fd must
    // still be closed here.
    std::unique_ptr<DIR, FolderCloser> folder(fdopendir(fd));
    if (!folder) {
        ::close(fd);
        return std::nullopt;
    }
    std::string path = m_rootPath;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(relative);
    reader.beginFolder(fd, path, crc_64(path.c_str()));

    Listing listing;
    listing.relative = relative;
    for (;;) {
        if (m_stop)
            return std::nullopt;
        // readdir returns null both at the end and on error, and only errno tells them apart.
        // After an error the entries read so far are still returned.
        errno = 0;
        const struct dirent *entry = readdir(folder.get());
        if (!entry) {
            listing.error = errno;
            return listing;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Skipped entries do not count, and a folder with exactly the maximum is still returned
        // when no further name follows.
        if (listing.entries.size() >= kMaxEntriesInFolder)
            return std::nullopt; // a large folder is listed by the walk as it goes
        const size_t length = std::strlen(name);
        auto read = reader.read(name, length);
        if (read.outcome == RVFolderEntryReader::Skipped)
            continue;
        if (read.outcome == RVFolderEntryReader::Folder)
            listing.folderNames.emplace_back(name, length);
        listing.entries.push_back(std::move(read));
    }
}
