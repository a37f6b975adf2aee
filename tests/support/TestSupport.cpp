/*
 * Gives tests temporary folders that clean up after themselves, and small queries about the
 * process and its fixtures. A folder goes away in its destructor or, for one that lasts the whole
 * run, through a single exit handler that walks a list of paths guarded by a mutex.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace TestSupport {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp overwrites the six X characters in place, so the buffer must be writable and holds
    // the real path afterwards.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/ravlo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = QString::fromLocal8Bit(pattern);
}

namespace {

// Removes a folder and everything in it by the bytes of its names: names that are not text in
// the locale's encoding (which tests make on purpose) go too.
void removeTree(const QString &path)
{
    std::error_code ignored;
    // The overload with an error code is used because this runs from a destructor and at exit,
    // where an exception would end the program.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

std::mutex s_atExitMutex;
std::vector<QString> s_atExit;

void removeAtExit()
{
    std::lock_guard guard(s_atExitMutex);
    for (const QString &path : s_atExit)
        removeTree(path);
}

} // namespace

TemporaryFolder::~TemporaryFolder()
{
    removeTree(m_path);
}

TemporaryFolder *TemporaryFolder::forTheWholeRun()
{
    auto *folder = new TemporaryFolder;
    std::lock_guard guard(s_atExitMutex);
    // Only the first folder registers the handler, which then serves the whole list. Registered
    // once main runs, it comes after the vector's construction and so runs before its destruction.
    if (s_atExit.empty())
        std::atexit(removeAtExit);
    s_atExit.push_back(folder->path());
    return folder;
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(RAVLO_FIXTURES_DIR "/") + relative;
}

bool runningAsRoot() { return geteuid() == 0; }

int descriptorsOpenBelow(const QString &path)
{
    // The slash keeps siblings out: "/tmp/a" must not match "/tmp/ab".
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Descriptors of deleted files show up as broken links, which QDir lists only with System.
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        if (target == path || target.startsWith(prefix))
            ++count;
    }
    return count;
}

} // namespace TestSupport
