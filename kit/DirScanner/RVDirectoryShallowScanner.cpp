/*
 * Lists one folder on the calling thread and turns the outcome of directoryScan() into scanner
 * state. scan() does nothing over a running or paused scan; otherwise it stores the path and hands
 * over to runScan(). A finished, stopped or failed listing is cleaned up, while a paused one keeps
 * its open folder and buffers.
 */
#include "kit/DirScanner/RVDirectoryShallowScanner.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"

RVDirectoryShallowScanner::~RVDirectoryShallowScanner() = default;

std::unique_ptr<RVDirectoryShallowScanner> RVDirectoryShallowScanner::directoryScanner()
{
    return std::make_unique<RVDirectoryShallowScanner>();
}

void RVDirectoryShallowScanner::scan(const QString &path)
{
    if (isScanning() || isPaused())
        return;
    RunningScope running(*this);
    beginScanPath(path);
    runScan();
}

void RVDirectoryShallowScanner::runScan()
{
    setIsScanning(true);
    m_collectNames = false;
    switch (directoryScan()) {
    case Done:
        // Delivers the last, partly filled batch; an exception here is logged and the scan still
        // ends as done.
        try {
            flushCachedItems();
        } catch (const RVException &exception) {
            RVLOG_CAUGHT(exception);
        } catch (const std::exception &exception) {
            RVLOG_CAUGHT(exception);
        }
        cleanupScanInfo();
        setIsScanning(false);
        break;
    case Stopped:
        cleanupScanInfo();
        setIsScanning(false);
        setHasBeenInterrupted(true);
        setIsPendingCommand(false);
        break;
    case Paused:
        // No cleanupScanInfo() here: it would close the folder and drop the buffered files that a
        // resumed scan needs.
        setIsPaused(true);
        setHasBeenInterrupted(true);
        setIsPendingCommand(false);
        break;
    default:
        RVLOG_CAUGHT(RVCaughtException::caught(), QStringLiteral("RVDirectoryShallowScannerException"),
                     QStringLiteral("Directory scan failed"));
        cleanupScanInfo();
        setIsScanning(false);
        setHasBeenInterrupted(true);
        RVException::raise(QStringLiteral("RVDirectoryShallowScannerException"), QStringLiteral("Shallow scan failed"));
    }
}
