#pragma once
// The daemon-wide map from directory ids back to folders. Catalog rows name their folder by
// its id only; this tree turns an id back into a path. Scans add the folders they meet
// (pending until the next store writes them to "DirectoryMapping.db"); the start-up loads
// every stored folder once.

#include "daemon/DirectoryMapping/RVDirectoryNode.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class RVDirectoryMappingDBManager;

class RVDirectoryMapping {
public:
    // A tree kept in the database file at `dbPath`; an empty path keeps it in memory only.
    explicit RVDirectoryMapping(const QString &dbPath);
    ~RVDirectoryMapping();
    RVDirectoryMapping(const RVDirectoryMapping &) = delete;
    RVDirectoryMapping &operator=(const RVDirectoryMapping &) = delete;

    // The process's tree, kept in the daemon's DB folder.
    static RVDirectoryMapping &sharedInstance();
    // The id of a path: the checksum of its UTF-8 bytes.
    static uint64_t directoryIdForPath(const QString &path);
    static QString standardizedPath(const QString &path);

    void load();
    void store();

    QString pathForDirectoryId(uint64_t directoryId);
    RVDirectoryNodePtr directoryNodeForId(uint64_t directoryId);
    void addDirectoryWithPath(const QString &path);
    void addDirectoriesWithPaths(const QStringList &paths);

    // A store walks the pending folders under the tree's lock, held from begin to end.
    void beginIteration();
    RVDirectoryNodePtr fetchCachedDirectory();
    void endIteration();
    void endIterationMakePersistent();

    void addDirectoryNodesToPool(const std::vector<RVDirectoryNodePtr> &nodes, bool persistent);
    // Links every unlinked node to its parent; false when some node's parent is unknown
    // (those nodes stay unlinked, all others are linked).
    bool collapseNodePool();

    RVDirectoryNodePtr rootNode() const { return m_rootNode; }
    size_t pendingCount();
    size_t persistentCount();
    QString description();

private:
    using Map = std::unordered_map<uint64_t, RVDirectoryNodePtr>;

    bool addDirectoryWithName(const QString &name, uint64_t parentId, uint64_t directoryId, bool persistent);
    bool addDirectoryWithPathLocked(const QString &standardized);
    bool collapseNodePoolForMapping(Map &map);
    RVDirectoryNodePtr lookupLocked(uint64_t id) const;

    RVDirectoryNodePtr m_rootNode;
    std::mutex m_mappingLock;
    Map m_persistentMapping;
    Map m_cachedMapping;
    std::vector<RVDirectoryNodePtr> m_iteration; // the pending folders a running store walks
    size_t m_iterationNext = 0;
    bool m_iterating = false;
    std::vector<RVDirectoryNodePtr> m_replaced; // nodes replaced in a map stay alive for their links
    std::unique_ptr<RVDirectoryMappingDBManager> m_directoryMappingDBManager;
};
