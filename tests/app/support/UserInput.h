#pragma once
// Input as a user gives it: mouse clicks and key presses on shown widgets, sent through the
// application's event delivery (so application-wide event filters see them, as they see a
// real click), never slots called directly.
#include "tests/support/BusTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QWidget>

namespace UserInput {

// A left click in the middle of `widget` (or at `at`, in its coordinates).
inline void click(QWidget *widget, QPoint at = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

inline void key(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

inline void type(QWidget *widget, const QString &text)
{
    QTest::keyClicks(widget, text);
}

// `text` in one key event, as an input method or a paste gives it.
inline void paste(QWidget *widget, const QString &text)
{
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, text, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, text, Qt::NoModifier);
}

// Clicks the check box of the row `index` of `view` (where the style draws it).
inline void clickCheckBox(QAbstractItemView *view, const QModelIndex &index)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = index.data(Qt::DisplayRole).toString();
    if (index.data(Qt::DecorationRole).isValid()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    }
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    click(view->viewport(), box.center());
}

// Clicks the title of `menu` in the menu bar of `window`; true once the menu shows.
inline bool openMenu(QMainWindow *window, QMenu *menu)
{
    QMenuBar *bar = window->menuBar();
    const QRect title = bar->actionGeometry(menu->menuAction());
    if (!title.isValid())
        return false;
    click(bar, title.center());
    return BusTestSupport::waitUntil([&] { return menu->isVisible(); }, 5000);
}

// Clicks the item of the open `menu` whose object name or text is `item`; false when there is
// no such item or it is disabled.
inline bool choose(QMenu *menu, const QString &item)
{
    for (QAction *action : menu->actions()) {
        if (action->objectName() != item && action->text() != item)
            continue;
        if (!action->isEnabled() || !menu->isVisible())
            return false;
        click(menu, menu->actionGeometry(action).center());
        return true;
    }
    return false;
}

} // namespace UserInput
