#pragma once
// The restore button's menu: where restored files go (tags of RVRestoreDestination::Kind).

class QMenu;
class QWidget;

namespace RVRestoreMenu {

QMenu *restoreMenu(QWidget *parent);

} // namespace RVRestoreMenu
