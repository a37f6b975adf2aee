#pragma once
// Whether the shown buttons of a window can show their whole text: the room the style leaves for
// the text (the button less its frame, margins and icon) against the text's width in the
// button's own font. A tool button short of room elides its text ("Re…re"), a push button cuts it.
#include <QAbstractButton>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QWidget>

namespace ReadableButtons {

// The room for the text of `button` as its style lays it out; -1 for buttons of another kind.
inline int textRoom(QAbstractButton *button)
{
    QStyle *style = button->style();
    const bool withIcon = !button->icon().isNull();
    if (auto *tool = qobject_cast<QToolButton *>(button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return -1;
        QStyleOptionToolButton option;
        option.initFrom(tool);
        option.subControls = QStyle::SC_ToolButton;
        option.toolButtonStyle = tool->toolButtonStyle();
        option.icon = tool->icon();
        option.iconSize = tool->iconSize();
        option.text = tool->text();
        if (tool->menu()) {
            option.features |= QStyleOptionToolButton::HasMenu;
            if (tool->popupMode() == QToolButton::MenuButtonPopup) {
                option.features |= QStyleOptionToolButton::MenuButtonPopup;
                option.subControls |= QStyle::SC_ToolButtonMenu;
            }
        }
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, tool);
        const QRect label = style->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, tool)
                                .adjusted(frame, frame, -frame, -frame);
        const bool iconBeside = withIcon && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
        return label.width() - (iconBeside ? tool->iconSize().width() + 4 : 0);
    }
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        if (push->menu())
            option.features |= QStyleOptionButton::HasMenu;
        const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        int room = contents.width();
        if (withIcon)
            room -= push->iconSize().width() + 4;
        if (push->menu())
            room -= style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
        return room;
    }
    return -1;
}

// The shown buttons of `window` whose text does not fit, each as "name "text": needs N, has M".
inline QStringList cutButtons(QWidget *window)
{
    QStringList cut;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->text().isEmpty() || button->window() != window)
            continue;
        const int room = textRoom(button);
        if (room < 0)
            continue;
        const QString text = QString(button->text()).remove(QLatin1Char('&'));
        const int needs = button->fontMetrics().horizontalAdvance(text);
        if (needs > room)
            cut << QStringLiteral("%1 \"%2\": needs %3 px, has %4").arg(button->objectName(), text).arg(needs).arg(room);
    }
    return cut;
}

} // namespace ReadableButtons
