#pragma once
// Pre-order walk of a directory-id subtree: the start node first, then each child's subtree
// in the order the children were linked.

#include "daemon/DirectoryMapping/RVDirectoryNode.h"

#include <vector>

class RVDFTreeEnumerator {
public:
    explicit RVDFTreeEnumerator(RVDirectoryNodePtr root);
    static std::unique_ptr<RVDFTreeEnumerator> treeEnumeratorWithRootNode(RVDirectoryNodePtr root);

    // The next node, or null when the walk is over.
    RVDirectoryNodePtr nextObject();
    std::vector<RVDirectoryNodePtr> allObjects();

private:
    RVDirectoryNodePtr m_rootNode;
    RVDirectoryNodePtr m_currentNode;
    std::vector<uint32_t> m_stack; // per level, the index of the child being visited
};
