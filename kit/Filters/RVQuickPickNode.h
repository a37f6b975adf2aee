#pragma once
// A path seen as a node with a name and a parent node: what qualifiers test through an
// item's `node` attribute.

#include <QString>

class RVQuickPickNode {
public:
    RVQuickPickNode() = default;
    explicit RVQuickPickNode(const QString &path) : m_path(path) {}

    static RVQuickPickNode quickPickNodeWithPath(const QString &path) { return RVQuickPickNode(path); }
    void initWithPath(const QString &path) { m_path = path; }

    const QString &path() const { return m_path; }
    // The last component of the path.
    QString name() const;
    // A node for the path without its last component.
    RVQuickPickNode parent() const;

private:
    QString m_path;
};
