#pragma once
// The restore outlines: a tree whose rows carry a check box that toggles with one click, and
// whose space key asks for a preview of the selected rows.

#include <QTreeView>

class RVCheckOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit RVCheckOutlineView(QWidget *parent = nullptr);

Q_SIGNALS:
    void spacePressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
