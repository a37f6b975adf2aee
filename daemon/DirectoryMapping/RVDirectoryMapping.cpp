/*
 * Keeps folder nodes in two maps keyed by id: m_persistentMapping for the root and the stored
 * folders, m_cachedMapping for those added since the last store. A path leads to its node through
 * its checksum, and a node leads back to its path through its parent links. Loading first puts
 * unlinked nodes into the pool and then links them with collapseNodePool. m_mappingLock guards
 * both maps; the private helpers take no lock and expect the caller to hold it.
 */
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"

#include "daemon/DirectoryMapping/RVDirectoryMappingDBManager.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/crc64.h"
#include "platform/files/RVFileName.h"

#include <QDir>

RVDirectoryMapping::RVDirectoryMapping(const QString &dbPath)
{
    m_rootNode = RVDirectoryNode::directoryNode();
    m_rootNode->setDirectoryName(QStringLiteral("/"));
    m_rootNode->setDirectoryId(directoryIdForPath(QStringLiteral("/")));
    m_rootNode->setParentId(0);
    // The root sits among the persistent nodes, so a store, which walks only the pending map,
    // never writes it, and persistentCount is 1 for an empty tree.
    m_persistentMapping.emplace(m_rootNode->directoryId(), m_rootNode);
    if (!dbPath.isEmpty()) {
        m_directoryMappingDBManager = std::make_unique<RVDirectoryMappingDBManager>(dbPath);
        m_directoryMappingDBManager->open();
    }
}

RVDirectoryMapping::~RVDirectoryMapping()
{
    if (m_directoryMappingDBManager)
        m_directoryMappingDBManager->close();
}

RVDirectoryMapping &RVDirectoryMapping::sharedInstance()
{
    // Made on first use and never deleted, so the tree outlives all static objects and its
    // destructor does not run at exit.
    static RVDirectoryMapping *instance = [] {
        const QString folder = NSCommonRavloLocations::ravloBrevaneDBFolder();
        return new RVDirectoryMapping(folder + QLatin1Char('/') + NSCommonRavloLocations::ravloBrevaneDirectoryMappingDBName());
    }();
    return *instance;
}

uint64_t RVDirectoryMapping::directoryIdForPath(const QString &path)
{
    // The bytes are hashed as given. "/a" and "/a/" are different input, which is why the add
    // methods standardize a path before they ask for its id.
    const QByteArray bytes = RVFileName::encode(path);
    return crc_64(bytes.constData());
}

QString RVDirectoryMapping::standardizedPath(const QString &path)
{
    QString p = path;
    // Only the caller's own home is expanded: "~/x" becomes the home path plus "/x", while "~name"
    // stays as it is. cleanPath then works on the text alone, dropping doubled and trailing
    // slashes and resolving "." and "..", without following symbolic links.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    p = QDir::cleanPath(p);
    return p;
}

void RVDirectoryMapping::load()
{
    if (m_directoryMappingDBManager)
        m_directoryMappingDBManager->loadDirectoryMapping(*this);
}

void RVDirectoryMapping::store()
{
    if (m_directoryMappingDBManager)
        m_directoryMappingDBManager->storeDirectoryMapping(*this);
}

RVDirectoryNodePtr RVDirectoryMapping::lookupLocked(uint64_t id) const
{
    // The stored node wins if an id is in both maps.
    auto p = m_persistentMapping.find(id);
    if (p != m_persistentMapping.end())
        return p->second;
    auto c = m_cachedMapping.find(id);
    return c != m_cachedMapping.end() ? c->second : nullptr;
}

RVDirectoryNodePtr RVDirectoryMapping::directoryNodeForId(uint64_t directoryId)
{
    std::lock_guard lock(m_mappingLock);
    return lookupLocked(directoryId);
}

QString RVDirectoryMapping::pathForDirectoryId(uint64_t directoryId)
{
    RVDirectoryNodePtr node = directoryNodeForId(directoryId);
    return node ? node->nodePath(m_rootNode.get()) : QString();
}

bool RVDirectoryMapping::addDirectoryWithName(const QString &name, uint64_t parentId, uint64_t directoryId,
                                              bool persistent)
{
    // A known id counts as success, so adding a folder again changes nothing.
    if (lookupLocked(directoryId))
        return true;
    // The parent must be in the tree already, else nothing is added; callers therefore add folders
    // from the top down.
    RVDirectoryNodePtr parent = lookupLocked(parentId);
    if (!parent && directoryId != m_rootNode->directoryId())
        return false;
    auto node = RVDirectoryNode::directoryNode();
    node->setDirectoryName(name);
    node->setDirectoryId(directoryId);
    node->setParentId(parentId);
    if (parent) {
        node->setParent(parent);
        parent->addChild(node);
    }
    (persistent ? m_persistentMapping : m_cachedMapping).emplace(directoryId, node);
    return true;
}

bool RVDirectoryMapping::addDirectoryWithPathLocked(const QString &standardized)
{
    if (standardized.isEmpty())
        return false;
    if (standardized == QLatin1String("/"))
        return true;
    const int slash = int(standardized.lastIndexOf(QLatin1Char('/')));
    if (slash < 0)
        return false; // relative paths name no folder of the tree
    // For "/a/b" the last slash is at 2, giving the name "b" and the parent "/a". For "/a" it is
    // at 0, where left(0) would be empty, so the parent is spelled out as "/".
    const QString name = standardized.mid(slash + 1);
    const QString parentPath = slash == 0 ? QStringLiteral("/") : standardized.left(slash);
    return addDirectoryWithName(name, directoryIdForPath(parentPath), directoryIdForPath(standardized), false);
}

void RVDirectoryMapping::addDirectoryWithPath(const QString &path)
{
    const QString standardized = standardizedPath(path);
    std::lock_guard lock(m_mappingLock);
    addDirectoryWithPathLocked(standardized);
}

void RVDirectoryMapping::addDirectoriesWithPaths(const QStringList &paths)
{
    // One lock covers the whole list. The first path that cannot be added ends the loop: those
    // before it stay, those after it are not tried, so parents must precede their children.
    std::lock_guard lock(m_mappingLock);
    for (const QString &path : paths)
        if (!addDirectoryWithPathLocked(standardizedPath(path)))
            break;
}

void RVDirectoryMapping::beginIteration()
{
    // Locked by hand because the lock must outlast this call. The same thread has to call one of
    // the two end methods, and until then it must not call a method that takes the lock itself, or
    // it would block on its own mutex.
    m_mappingLock.lock();
    m_iterating = true;
    m_iteration.clear();
    m_iteration.reserve(m_cachedMapping.size());
    for (const auto &entry : m_cachedMapping)
        m_iteration.push_back(entry.second);
    m_iterationNext = 0;
}

RVDirectoryNodePtr RVDirectoryMapping::fetchCachedDirectory()
{
    // Takes no lock, since beginIteration already holds it for the whole walk.
    if (!m_iterating || m_iterationNext >= m_iteration.size())
        return nullptr;
    return m_iteration[m_iterationNext++];
}

void RVDirectoryMapping::endIteration()
{
    // The pending map is left as it was, so the next store walks the same folders again.
    if (!m_iterating)
        return;
    m_iterating = false;
    m_iteration.clear();
    m_mappingLock.unlock();
}

void RVDirectoryMapping::endIterationMakePersistent()
{
    if (!m_iterating)
        return;
    // For use after a successful commit: the pending nodes change maps but stay the same objects,
    // so their links and pointers held elsewhere remain valid.
    for (auto &entry : m_cachedMapping)
        m_persistentMapping[entry.first] = entry.second;
    m_cachedMapping.clear();
    m_iterating = false;
    m_iteration.clear();
    m_mappingLock.unlock();
}

void RVDirectoryMapping::addDirectoryNodesToPool(const std::vector<RVDirectoryNodePtr> &nodes, bool persistent)
{
    std::lock_guard lock(m_mappingLock);
    Map &map = persistent ? m_persistentMapping : m_cachedMapping;
    for (const auto &node : nodes) {
        if (!node)
            continue;
        if (node->directoryId() == m_rootNode->directoryId())
            continue; // the root is ours; a stored row of it would unlink every top folder
        auto &slot = map[node->directoryId()];
        // Children point to their parent weakly. Dropping the replaced node would leave those
        // linked to it without a parent and cut their paths.
        if (slot)
            m_replaced.push_back(slot);
        slot = node;
    }
}

bool RVDirectoryMapping::collapseNodePoolForMapping(Map &map)
{
    bool all = true;
    for (auto &entry : map) {
        const RVDirectoryNodePtr &node = entry.second;
        // A node that has a parent is skipped, so a repeated run does not enter it twice in its
        // parent's children.
        if (node == m_rootNode || node->parent())
            continue;
        RVDirectoryNodePtr parent = lookupLocked(node->parentId());
        // A node that names itself as its parent is left unlinked too, as the link would close a
        // loop.
        if (!parent || parent == node) {
            all = false; // an orphan: it stays unlinked, the others are still linked
            continue;
        }
        node->setParent(parent);
        parent->addChild(node);
    }
    return all;
}

bool RVDirectoryMapping::collapseNodePool()
{
    std::lock_guard lock(m_mappingLock);
    // Both results are taken before they are combined; joining the calls with && would skip the
    // pending map whenever a stored folder is an orphan.
    const bool persistent = collapseNodePoolForMapping(m_persistentMapping);
    const bool cached = collapseNodePoolForMapping(m_cachedMapping);
    return persistent && cached;
}

size_t RVDirectoryMapping::pendingCount()
{
    std::lock_guard lock(m_mappingLock);
    return m_cachedMapping.size();
}

size_t RVDirectoryMapping::persistentCount()
{
    std::lock_guard lock(m_mappingLock);
    return m_persistentMapping.size();
}

QString RVDirectoryMapping::description()
{
    std::lock_guard lock(m_mappingLock);
    auto describe = [](const Map &map) {
        QString text;
        for (const auto &entry : map) {
            const auto &node = entry.second;
            auto parent = node->parent();
            // The id is written as two halves of eight hex digits, so 1 shows as 0000000000000001.
            const QString id = QStringLiteral("%1%2")
                                   .arg(quint32(node->directoryId() >> 32), 8, 16, QLatin1Char('0'))
                                   .arg(quint32(node->directoryId() & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
                                   .toUpper();
            text += QStringLiteral("id: %1\nname: %2\nparent: %3\n")
                        .arg(id, node->directoryName(), parent ? parent->directoryName() : QString());
        }
        return text;
    };
    return QStringLiteral("Persistent mapping\n") + describe(m_persistentMapping) + QStringLiteral("Cached mapping\n")
           + describe(m_cachedMapping);
}
