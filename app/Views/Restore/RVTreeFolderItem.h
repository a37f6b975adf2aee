#pragma once
// A node of the restore views' trees: a plan, a filter, a folder, a file or a stored version of
// a file, with a check mark. A node owns the nodes of its two lists (sub-folders or versions in
// children(), files in filesInFolder()); its parent and its target are plain back references.
// Main thread only; nodes never talk to the daemon.

#include <QList>
#include <QString>

class RVTreeFolderItem;

// Told whenever a node's check mark is set or cleared (also when it does not change).
class RVTreeFolderItemTarget {
public:
    virtual ~RVTreeFolderItemTarget() = default;
    virtual void fileItemWasChecked(RVTreeFolderItem *item) = 0;
    virtual void fileItemWasUnchecked(RVTreeFolderItem *item) = 0;
};

class RVTreeFolderItem {
public:
    // Takes the parent's check mark (none without a parent).
    RVTreeFolderItem(const QString &path, RVTreeFolderItem *parent);
    virtual ~RVTreeFolderItem();
    RVTreeFolderItem(const RVTreeFolderItem &) = delete;
    RVTreeFolderItem &operator=(const RVTreeFolderItem &) = delete;

    // Lists. The add and set calls take ownership and make this node the parent.
    void addChild(RVTreeFolderItem *child);
    void addFileInFolder(RVTreeFolderItem *file);
    // Puts nodes into a list at `index` of its raw list (clamped), as addChild/addFileInFolder do.
    void insertChildren(int index, const QList<RVTreeFolderItem *> &nodes);
    void insertFilesInFolder(int index, const QList<RVTreeFolderItem *> &nodes);
    void removeChildAtIndex(int index); // ignored when out of range
    // Gives the node an empty children list (a list that was never set reads as "not loaded").
    void setEmptyChildren();
    void setEmptyFilesInFolder();
    bool hasChildrenList() const { return m_hasChildrenList; }
    // Takes a node out of the lists without deleting it; true when it was there.
    bool takeNode(RVTreeFolderItem *node);

    // What the views see (a subclass may leave hidden nodes out).
    QList<RVTreeFolderItem *> children() const;
    QList<RVTreeFolderItem *> filesInFolder() const;
    // Whether a node of the children (or of the files) list is shown; all are by default.
    virtual bool showsNode(const RVTreeFolderItem *node, bool asChild) const;
    const QList<RVTreeFolderItem *> &rawChildren() const { return m_children; }
    const QList<RVTreeFolderItem *> &rawFilesInFolder() const { return m_files; }
    int numberOfChildren() const;
    int numberOfFilesInFolder() const;
    // What a view shows below this node: children() then filesInFolder(). Kept until one of the
    // lists, a node's deleted mark or the deleted-items flag changes, so a view's many
    // questions about rows cost no list walk each.
    const QList<RVTreeFolderItem *> &rows() const;
    // This node's place in its parent's rows; -1 when it is not shown there.
    int rowInParent() const;
    // Drops the kept rows (after a subclass changed what children() or filesInFolder() answer).
    void rowsChanged() const { m_rowsValid = false; }

    RVTreeFolderItem *parent() const { return m_parent; }
    void setParent(RVTreeFolderItem *parent) { m_parent = parent; }
    const QString &relativePath() const { return m_relativePath; }
    void setRelativePath(const QString &path) { m_relativePath = path; }
    QString displayName() const { return m_displayName.isNull() ? m_relativePath : m_displayName; }
    void setDisplayName(const QString &name) { m_displayName = name; }

    bool isSelected() const { return m_isSelected; }
    // Stores the mark and tells the target.
    void setIsSelected(bool selected);
    bool isDeleted() const { return m_isDeleted; }
    void setIsDeleted(bool deleted);
    bool showDeletedFiles() const { return m_showDeletedFiles; }
    // Stores the flag here and in every node below (raw lists).
    void setShowDeletedFiles(bool show);

    RVTreeFolderItemTarget *target() const { return m_target; }
    void setTarget(RVTreeFolderItemTarget *target) { m_target = target; }

    // The parent's full path with this node's name appended; the name alone for a top node.
    virtual QString fullPath() const;

    // Check marks: a node, everything visible below it and its ancestors.
    void checkTreeFolderItem();
    // Clears the node and everything visible below it, then each ancestor left with nothing checked.
    void uncheckTreeFolderItem();
    void uncheckTreeFolderItemChildren();
    RVTreeFolderItem *firstCheckedChild() const;
    // Checked, with something shown below it left unchecked (or partly checked): its box shows
    // a partial tick. A node whose children are alternatives (a file's versions) is never partly
    // checked.
    bool isPartlyChecked() const;

    // Sorting of the file list (and of the sub-folders for the name sort).
    enum class SortKey { Name, FullPath, Size, Date };
    virtual void sortFilesInFolder(SortKey key, bool descending, bool recursive);
    // The order sortFilesInFolder gives (ties keep their order).
    static bool isOrderedBefore(const RVTreeFolderItem *a, const RVTreeFolderItem *b, SortKey key, bool descending)
    {
        return descending ? lessThan(b, a, key) : lessThan(a, b, key);
    }

    static QString appendPathComponent(const QString &path, const QString &component);
    static QString lastPathComponent(const QString &path);

protected:
    // True when the children list holds alternatives of the node, one of which is chosen.
    virtual bool childrenAreAlternatives() const { return false; }
    static bool lessThan(const RVTreeFolderItem *a, const RVTreeFolderItem *b, SortKey key);
    virtual quint64 sortSize() const { return 0; }
    virtual qint64 sortDate() const { return 0; }

private:
    // The nodes of `nodes` (the children list or the files list) that showsNode() keeps.
    QList<RVTreeFolderItem *> shownNodes(const QList<RVTreeFolderItem *> &nodes, bool asChildren) const;
    void setChecks(bool on);
    void insertNodes(QList<RVTreeFolderItem *> &list, int index, const QList<RVTreeFolderItem *> &nodes);

    QString m_relativePath;
    QString m_displayName;
    RVTreeFolderItem *m_parent = nullptr;
    QList<RVTreeFolderItem *> m_children;
    QList<RVTreeFolderItem *> m_files;
    bool m_hasChildrenList = false;
    bool m_isSelected = false;
    bool m_isDeleted = false;
    bool m_showDeletedFiles = false;
    RVTreeFolderItemTarget *m_target = nullptr;
    mutable QList<RVTreeFolderItem *> m_rows;
    mutable int m_shownFiles = 0;
    mutable int m_row = -1;
    mutable bool m_rowsValid = false;
};
