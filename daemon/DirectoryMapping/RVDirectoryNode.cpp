/*
 * Holds one folder and its links: a parent owns its children, and a child refers to its parent
 * weakly, so the two do not keep each other alive. A path is not stored but built by climbing the
 * parents.
 */
#include "daemon/DirectoryMapping/RVDirectoryNode.h"

#include "daemon/DirectoryMapping/RVDFTreeEnumerator.h"

#include <mutex>

namespace {
// One mutex serves the child lists of all nodes. It is held for a single call only, so a list may
// grow between childrenCount and childAtIndex.
std::mutex &childrenGuard()
{
    static std::mutex guard;
    return guard;
}
} // namespace

std::shared_ptr<RVDirectoryNode> RVDirectoryNode::directoryNode()
{
    return std::make_shared<RVDirectoryNode>();
}

void RVDirectoryNode::setDirectoryName(const QString &name)
{
    m_directoryName = name;
    // The root contributes nothing to a path, else its child "a" would come out as "//a".
    m_prefixedDirectoryName = name == QLatin1String("/") ? QString(QLatin1String("")) : QLatin1Char('/') + name;
}

void RVDirectoryNode::addChild(const std::shared_ptr<RVDirectoryNode> &child)
{
    std::lock_guard lock(childrenGuard());
    m_children.push_back(child);
}

size_t RVDirectoryNode::childrenCount() const
{
    std::lock_guard lock(childrenGuard());
    return m_children.size();
}

std::shared_ptr<RVDirectoryNode> RVDirectoryNode::childAtIndex(size_t index) const
{
    std::lock_guard lock(childrenGuard());
    return index < m_children.size() ? m_children[index] : nullptr;
}

QString RVDirectoryNode::nodePath(const RVDirectoryNode *root) const
{
    QString path;
    const RVDirectoryNode *node = this;
    // Keeps the parent alive while the loop uses its raw pointer, since the link itself is weak.
    std::shared_ptr<RVDirectoryNode> hold;
    const RVDirectoryNode *top = node;
    size_t guard = 0;
    while (node) {
        path.prepend(node->prefixedDirectoryName());
        top = node;
        hold = node->parent();
        node = hold.get();
        if (++guard > 4096)
            return QString(); // a cycle in damaged data
    }
    // The climb ended at a node other than the root: this one is not linked into the tree, and a
    // partial path would be misleading.
    if (top != root)
        return QString();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

std::unique_ptr<RVDFTreeEnumerator> RVDirectoryNode::depthFirstSearchEnumerator()
{
    // shared_from_this needs a node that a shared pointer owns already, as those from
    // directoryNode() are.
    return RVDFTreeEnumerator::treeEnumeratorWithRootNode(shared_from_this());
}

QString RVDirectoryNode::description()
{
    QString text = QStringLiteral("Table nodes in depth first order\n");
    auto walk = depthFirstSearchEnumerator();
    while (auto node = walk->nextObject()) {
        auto parent = node->parent();
        text += QStringLiteral("Name: %1\nId: %2\nParent %3\n")
                    .arg(node->directoryName())
                    .arg(node->directoryId())
                    .arg(parent ? parent->directoryName() : QString());
    }
    return text;
}
