/*
 * Splits the stored path on each call, so name and parent follow a later initWithPath.
 */
#include "kit/Filters/RVQuickPickNode.h"

#include "kit/Filters/RVFilterPathUtils.h"

QString RVQuickPickNode::name() const
{
    return RVFilterPathUtils::lastPathComponent(m_path);
}

RVQuickPickNode RVQuickPickNode::parent() const
{
    return RVQuickPickNode(RVFilterPathUtils::deletingLastPathComponent(m_path));
}
