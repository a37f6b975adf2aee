/*
 * Walks a subtree one node per call without recursion: m_currentNode is the node the next call
 * returns, and m_stack holds one child index per level from the start down to it. Each call works
 * out the following node before it returns the present one, and an empty stack ends the walk. An
 * object serves a single walk; allObjects uses up whatever is left of it.
 */
#include "daemon/DirectoryMapping/RVDFTreeEnumerator.h"

RVDFTreeEnumerator::RVDFTreeEnumerator(RVDirectoryNodePtr root)
    : m_rootNode(std::move(root)), m_currentNode(m_rootNode)
{
    if (m_rootNode)
        m_stack.push_back(0);
}

std::unique_ptr<RVDFTreeEnumerator> RVDFTreeEnumerator::treeEnumeratorWithRootNode(RVDirectoryNodePtr root)
{
    return std::make_unique<RVDFTreeEnumerator>(std::move(root));
}

RVDirectoryNodePtr RVDFTreeEnumerator::nextObject()
{
    if (m_stack.empty() || !m_currentNode)
        return nullptr;
    RVDirectoryNodePtr answer = m_currentNode;
    if (m_currentNode->childrenCount() > 0) {
        m_currentNode = m_currentNode->childAtIndex(0);
        m_stack.push_back(0);
        return answer;
    }
    // A leaf: climb until a level has a next child. The walk never climbs above the start.
    while (true) {
        m_stack.pop_back();
        if (m_stack.empty()) {
            m_currentNode.reset();
            return answer;
        }
        RVDirectoryNodePtr parent = m_currentNode == m_rootNode ? nullptr : m_currentNode->parent();
        if (!parent) {
            m_stack.clear();
            m_currentNode.reset();
            return answer;
        }
        m_currentNode = parent;
        uint32_t &index = m_stack.back();
        // With children A and B, leaving A finds index 0, and 0 + 1 < 2 moves on to B; leaving B
        // finds index 1, so the climb goes on.
        if (index + 1 < m_currentNode->childrenCount()) {
            ++index;
            m_currentNode = m_currentNode->childAtIndex(index);
            m_stack.push_back(0);
            return answer;
        }
    }
}

std::vector<RVDirectoryNodePtr> RVDFTreeEnumerator::allObjects()
{
    std::vector<RVDirectoryNodePtr> all;
    while (auto node = nextObject())
        all.push_back(node);
    return all;
}
