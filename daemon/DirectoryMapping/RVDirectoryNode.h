#pragma once
// One folder of the daemon-wide directory-id tree: its name, its own id (the checksum of its
// path), its parent's id and the links to its parent and children. Nodes are never removed.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class RVDFTreeEnumerator;

class RVDirectoryNode : public std::enable_shared_from_this<RVDirectoryNode> {
public:
    RVDirectoryNode() = default;
    RVDirectoryNode(const RVDirectoryNode &) = delete;
    RVDirectoryNode &operator=(const RVDirectoryNode &) = delete;

    static std::shared_ptr<RVDirectoryNode> directoryNode();

    uint64_t directoryId() const { return m_directoryId; }
    void setDirectoryId(uint64_t id) { m_directoryId = id; }
    uint64_t parentId() const { return m_parentId; }
    void setParentId(uint64_t id) { m_parentId = id; }
    const QString &directoryName() const { return m_directoryName; }
    void setDirectoryName(const QString &name);

    std::shared_ptr<RVDirectoryNode> parent() const { return m_parent.lock(); }
    void setParent(const std::shared_ptr<RVDirectoryNode> &parent) { m_parent = parent; }
    // Children lists change while other threads walk them: these three take a shared guard.
    void addChild(const std::shared_ptr<RVDirectoryNode> &child);
    size_t childrenCount() const;
    std::shared_ptr<RVDirectoryNode> childAtIndex(size_t index) const;

    // The path of this node when it links up to `root`, else a null string.
    QString nodePath(const RVDirectoryNode *root) const;
    std::unique_ptr<RVDFTreeEnumerator> depthFirstSearchEnumerator();
    QString description();

private:
    const QString &prefixedDirectoryName() const { return m_prefixedDirectoryName; }

    std::weak_ptr<RVDirectoryNode> m_parent;
    uint64_t m_directoryId = 0;
    uint64_t m_parentId = 0;
    QString m_directoryName;
    QString m_prefixedDirectoryName;
    std::vector<std::shared_ptr<RVDirectoryNode>> m_children;
};

using RVDirectoryNodePtr = std::shared_ptr<RVDirectoryNode>;
