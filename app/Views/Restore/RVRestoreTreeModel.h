#pragma once
// The item model the restore outlines show: top nodes it does not own, and below each node
// its children, then its files. Texts, icons and check marks are read from the nodes as they
// are painted; the controller that owns the nodes decides what a check click does and when a
// folder's contents are asked for.

#include <QAbstractItemModel>

#include <functional>

class RVTreeFolderItem;

class RVRestoreTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Column { Name, Location, Size, LastModified };

    explicit RVRestoreTreeModel(const QList<Column> &columns, QObject *parent = nullptr);

    // Replaces the top nodes (a reset).
    void setRootItems(const QList<RVTreeFolderItem *> &roots);
    const QList<RVTreeFolderItem *> &rootItems() const { return m_roots; }
    // Around a change of the nodes' lists: views keep their expanded and selected rows.
    void beginChange();
    void endChange();
    // Every row to be painted again (after check marks changed).
    void refreshAll();
    // Puts new nodes into `folder`'s children (sub-folders or version rows) or files, each at
    // its place by `lessThan` among the nodes there (after them without one), announcing each
    // run of shown rows as it goes in, so that views add rows without laying everything out
    // again. A folder no view can reach takes the nodes silently.
    using LessThan = std::function<bool(const RVTreeFolderItem *, const RVTreeFolderItem *)>;
    void insertNodes(RVTreeFolderItem *folder, QList<RVTreeFolderItem *> nodes, bool asChildren, const LessThan &lessThan = {});

    QModelIndex indexForItem(RVTreeFolderItem *item, int column = 0) const;
    static RVTreeFolderItem *itemForIndex(const QModelIndex &index);
    QList<Column> columns() const { return m_columns; }

    // Asked when a folder row whose contents were never listed becomes visible (or, for a node
    // listed only on opening, when its row is opened).
    std::function<void(RVTreeFolderItem *)> onNeedContents;
    // A node whose rows are asked for only when its row is opened: until then it shows an
    // opening mark, and a long list of such rows sends nothing.
    std::function<bool(RVTreeFolderItem *)> listsOnOpening;
    // A check box was clicked (true: checked).
    std::function<void(RVTreeFolderItem *, bool)> onCheck;
    // The name column's text; the node's display name by default.
    std::function<QString(RVTreeFolderItem *)> nameForItem;
    // A node shown as text only (no check box).
    std::function<bool(RVTreeFolderItem *)> isTextOnly;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static const QList<RVTreeFolderItem *> &rowsOf(const RVTreeFolderItem *item);

private:
    QList<RVTreeFolderItem *> m_roots;
    QList<Column> m_columns;
    QList<RVTreeFolderItem *> m_persistentItems;
    QList<int> m_persistentColumns;
};
