/*
 * Walks a tree depth first without recursion: a stack level holds the subfolder names of one
 * listed folder and the index of the next to enter, while m_path spells the folder being handled.
 * runScan goes down with advance, lists through deepDirectoryScan and comes back with backtrack,
 * so path and stack have to move in step. A pause keeps both, and the next runScan goes on from
 * them. A stop or a failure releases them, and a failure is then raised to the caller.
 */
#include "kit/DirScanner/RVDirectoryDeepScanner.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <algorithm>
#include <thread>

namespace {
const QString kDeepScannerException = QStringLiteral("RVDirectoryDeepScannerException");
}

RVDirectoryDeepScanner::RVDirectoryDeepScanner()
{
    m_readAheadThreads = RVFolderReadAhead::threadsFor(std::thread::hardware_concurrency());
}

RVDirectoryDeepScanner::~RVDirectoryDeepScanner() = default;

void RVDirectoryDeepScanner::setReadAheadThreads(int threads)
{
    m_readAheadThreads = std::max(0, threads);
}

std::unique_ptr<RVDirectoryDeepScanner> RVDirectoryDeepScanner::directoryScanner()
{
    return std::make_unique<RVDirectoryDeepScanner>();
}

void RVDirectoryDeepScanner::scan(const QString &path)
{
    // A paused scan is continued with resumeScan; starting another one here would lose its stack
    // and its half-read folder.
    if (isScanning() || isPaused())
        return;
    RunningScope running(*this);
    beginScanPath(path);
    m_stack.clear();
    runScan();
}

bool RVDirectoryDeepScanner::stopScan()
{
    if (!RVDirectoryScanner::stopScan())
        return false;
    // A scan running on another thread owns the stack and releases it when the stop takes
    // effect; a paused one does not run, so its stack can go now.
    std::lock_guard<std::mutex> guard(lock());
    if (!m_isRunning)
        cleanupStack();
    return true;
}

void RVDirectoryDeepScanner::advance(const std::string &name)
{
    // "/data" and "a" give "/data/a"; the root "/" already ends in a slash and gives "/a", not
    // "//a".
    if (m_path.empty() || m_path.back() != '/')
        m_path.push_back('/');
    m_path.append(name);
}

void RVDirectoryDeepScanner::backtrack()
{
    // "/data/a" becomes "/data", while "/data" loses everything and is set back to "/".
    const size_t slash = m_path.rfind('/');
    if (slash == std::string::npos)
        m_path.clear();
    else
        m_path.erase(slash);
    if (m_path.empty())
        m_path.assign(1, '/');
}

RVFolderReadAhead::Place RVDirectoryDeepScanner::currentPlace() const
{
    // A level below the top has moved on to the subfolder after the one being walked.
    RVFolderReadAhead::Place place;
    // Stack indexes 3 and 1 give the place {2, 1}: the third subfolder of the root and, in it, the
    // second.
    place.reserve(m_stack.size());
    for (size_t i = 0; i + 1 < m_stack.size(); ++i)
        place.push_back(uint32_t(m_stack[i].index - 1));
    if (!m_stack.empty())
        place.push_back(uint32_t(m_stack.back().index));
    return place;
}

// The subfolders of the folder just listed at `place` (the current path) will be entered:
// the readers may list them now.
void RVDirectoryDeepScanner::requestSubfolders(const RVFolderReadAhead::Place &place, const std::vector<std::string> &names)
{
    if (!m_readAhead)
        return;
    const std::string base = relativePath();
    for (size_t i = 0; i < names.size(); ++i) {
        // The position in names becomes the last number of the place, the same one currentPlace
        // gives when the walk arrives there, so the listing can be found again.
        RVFolderReadAhead::Place child = place;
        child.push_back(uint32_t(i));
        m_readAhead->request(child, base.empty() ? names[i] : base + '/' + names[i]);
    }
}

void RVDirectoryDeepScanner::cleanupStack()
{
    m_stack.clear();
    m_stack.shrink_to_fit();
}

void RVDirectoryDeepScanner::cleanupDeepScanInfo()
{
    cleanupScanInfo();
    cleanupStack();
}

int RVDirectoryDeepScanner::deepDirectoryScan()
{
    // The flag is still set when a pause interrupted this folder; the names found before the pause
    // are then kept and the listing adds to them.
    if (!m_collectNames) {
        m_collectNames = true;
        m_directoryNames.clear();
    }
    bool shouldScan = false;
    try {
        // Without a delegate every folder counts as declined. A folder continued after a pause is
        // asked about again.
        shouldScan = delegate() && delegate()->scanner_shouldScanDirectory(this, currentPath());
    } catch (const RVException &exception) {
        RVLOG_CAUGHT(exception);
        return Failed;
    } catch (const std::exception &exception) {
        RVLOG_CAUGHT(exception);
        return Failed;
    }
    if (!shouldScan) {
        // A listing that a pause interrupted is abandoned with the folder.
        closeFolder();
        m_directoryNames.clear();
        return Declined;
    }
    const int result = directoryScan();
    // The pending flag is cleared last, so a resume or a stop that comes before the new state is
    // complete is turned down.
    if (result == Stopped) {
        cleanupDeepScanInfo();
        setIsScanning(false);
        setHasBeenInterrupted(true);
        setIsPendingCommand(false);
    } else if (result == Paused) {
        setIsPaused(true);
        setHasBeenInterrupted(true);
        setIsPendingCommand(false);
    }
    return result;
}

void RVDirectoryDeepScanner::runScan()
{
    setIsScanning(true);
    try {
        // An empty stack means that the root is not fully listed: the scan is new, or it was
        // paused inside the root itself.
        if (m_stack.empty()) {
            m_place.clear();
            const int result = deepDirectoryScan();
            if (result == Failed)
                RVException::raise(kDeepScannerException, QStringLiteral("Directory scan failed"));
            if (result == Stopped || result == Paused)
                return;
            // A declined root leaves no names, so this level is popped at once and the scan ends
            // normally.
            m_stack.push_back(Level{std::move(m_directoryNames), 0});
            m_directoryNames.clear();
            m_collectNames = false;
            // Has to follow the listing of the root, which opens the root descriptor that the
            // readers need.
            startReadAhead();
            requestSubfolders({}, m_stack.back().names);
        } else {
            startReadAhead(); // continued after a pause
        }
        while (!m_stack.empty()) {
            Level &level = m_stack.back();
            if (level.index >= level.names.size()) {
                m_stack.pop_back();
                // The path leaves the finished folder together with its level; the root level has
                // no parent to go back to.
                if (!m_stack.empty())
                    backtrack();
                continue;
            }
            advance(level.names[level.index]);
            m_place = currentPlace();
            const int result = deepDirectoryScan();
            switch (result) {
            case Done: {
                // Moved on before a child level is pushed, because currentPlace subtracts one from
                // every level below the top. The push may also move the levels in memory, so the
                // reference taken above is not used after it.
                m_stack.back().index += 1;
                std::vector<std::string> names = std::move(m_directoryNames);
                m_directoryNames.clear();
                m_collectNames = false;
                if (names.empty()) {
                    backtrack();
                } else if (m_stack.size() >= kMaxLevels) {
                    RVException::raise(kDeepScannerException,
                                       QStringLiteral("Directory scan failed: %1 lies more than %2 levels below the scan root")
                                           .arg(currentPath())
                                           .arg(kMaxLevels));
                } else {
                    if (!m_listedAhead)
                        requestSubfolders(m_place, names);
                    m_stack.push_back(Level{std::move(names), 0});
                }
                break;
            }
            case Declined:
                // The folder may have been requested together with its siblings, before the
                // delegate was asked about it.
                if (m_readAhead)
                    m_readAhead->skip(m_place);
                backtrack();
                m_stack.back().index += 1;
                m_directoryNames.clear();
                m_collectNames = false;
                break;
            case Failed:
                RVException::raise(kDeepScannerException, QStringLiteral("Directory scan failed"));
            case Stopped:
                return;
            case Paused:
                stopReadAhead(); // started again when the scan goes on
                // The index stays where it is, so the resumed walk enters the same folder again
                // and continues its listing if that is still open.
                backtrack();
                return;
            }
        }
    } catch (const RVException &exception) {
        RVLOG_CAUGHT(exception);
        // Items still buffered are dropped undelivered. The state is reset before the raise, so a
        // caller that catches the exception can start another scan.
        cleanupDeepScanInfo();
        setIsScanning(false);
        setHasBeenInterrupted(true);
        RVException::raise(kDeepScannerException, QStringLiteral("Deep scan failed"));
    } catch (const std::exception &exception) {
        RVLOG_CAUGHT(exception);
        cleanupDeepScanInfo();
        setIsScanning(false);
        setHasBeenInterrupted(true);
        RVException::raise(kDeepScannerException, QStringLiteral("Deep scan failed"));
    }

    // An exception from the delegate on these last batches is logged and not raised; the clean-up
    // below still runs and the scan counts as finished.
    try {
        flushCachedItems();
    } catch (const RVException &exception) {
        RVLOG_CAUGHT(exception);
    } catch (const std::exception &exception) {
        RVLOG_CAUGHT(exception);
    }
    cleanupDeepScanInfo();
    setIsScanning(false);
}
