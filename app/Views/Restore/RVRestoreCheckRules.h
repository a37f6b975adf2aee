#pragma once
// What a click on a check box does in the restore outlines: folders and files check or clear
// everything below them (and their ancestors), and the stored versions of a file behave as
// radio buttons: exactly one is checked, and the file row shows that version's size and date
// and names its version id.

class RVTreeFolderItem;

namespace RVRestoreCheckRules {

// A version row: a node shown with a version name ("latest backup", "1 version ago").
bool isVersionRow(const RVTreeFolderItem *item);
// The user checked (true) or cleared a box.
void userChecked(RVTreeFolderItem *item, bool checked);
// A file's mark was set or cleared (directly or by propagation): its version rows follow.
void fileReaction(RVTreeFolderItem *file, bool checked);

} // namespace RVRestoreCheckRules
