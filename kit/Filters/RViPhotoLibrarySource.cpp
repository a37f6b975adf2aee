/*
 * Turns an owner, a root folder and a relative path into the full path of the album data file and
 * a provider for it. Every setter stores its value and then calls bind, which keeps the provider
 * and the case flag in step with the path. The folder holding that file marks the area a scan may
 * enter.
 */
#include "kit/Filters/RViPhotoLibrarySource.h"

#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/Utils/RVUserAccounts.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

RViPhotoLibrarySource::RViPhotoLibrarySource() : m_uid(::geteuid()), m_gid(::getegid())
{
    m_ownerHome = QDir::homePath();
}

void RViPhotoLibrarySource::setRootDirectory(const QString &root)
{
    m_explicitRoot = root;
    bind();
}

QString RViPhotoLibrarySource::rootDirectory() const
{
    return m_explicitRoot.isNull() ? m_ownerHome : m_explicitRoot;
}

void RViPhotoLibrarySource::setAlbumsDataRelPath(const QString &relPath)
{
    m_relPath = relPath;
    bind();
}

QString RViPhotoLibrarySource::albumsDataFullPath() const
{
    const QString root = rootDirectory();
    // A root still written as ~/Pictures fails this test, as does the null home of an unknown
    // owner.
    if (m_relPath.isNull() || !root.startsWith(QLatin1Char('/')))
        return QString();
    return QDir::cleanPath(RVFilterPathUtils::appendPathComponent(root, m_relPath));
}

QString RViPhotoLibrarySource::libraryFolder() const
{
    const QString full = albumsDataFullPath();
    // With root /home/u and relative path Pictures/Lib/data.xml, the folder is
    // /home/u/Pictures/Lib.
    return full.isNull() ? QString() : QFileInfo(full).path();
}

void RViPhotoLibrarySource::setOwner(uid_t uid, gid_t gid)
{
    m_uid = uid;
    m_gid = gid;
    const auto account = RVUserAccounts::accountWithUID(uid);
    // For an unknown account the home becomes null, so without an explicit root bind drops the
    // provider.
    m_ownerHome = account ? account->home : QString();
    bind();
}

std::shared_ptr<RViPhotoAlbumProvider> RViPhotoLibrarySource::provider() const
{
    return m_provider;
}

void RViPhotoLibrarySource::bind()
{
    const QString full = albumsDataFullPath();
    m_caseInsensitive = !full.isNull() && RVVolumeCaseSensitivity::isCaseInsensitivePath(QFileInfo(full).path());
    // An unchanged path and user id keep the current provider, so repeating a setter is cheap; the
    // case flag above is refreshed regardless.
    if (m_provider && m_provider->albumDataPath() == full && m_provider->ownerUID() == m_uid)
        return;
    m_provider = full.isNull() ? nullptr : RViPhotoAlbumProvider::providerForOwner(m_uid, m_gid, full);
}

int RViPhotoLibrarySource::mayScanFolder(const QString &folder, bool shallowScan, bool isInclusion) const
{
    const QString library = libraryFolder();
    if (library.isEmpty())
        return -1;
    if (RVPathUtils::path_isDescendantOfPath(folder, library, m_caseInsensitive))
        return isInclusion ? 1 : 0;
    // Folders above the library are opened so that a deep scan can reach it: for /home/u/Lib, that
    // includes /home/u.
    if (!shallowScan && isInclusion && RVPathUtils::path_isParentOfPath(folder, library, m_caseInsensitive))
        return 1;
    return -1;
}
