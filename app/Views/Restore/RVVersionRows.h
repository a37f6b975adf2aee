#pragma once
// The rows of a file's stored versions, from a versions answer (oldest first, the current
// version last).

#include "platform/values/PlistValue.h"

#include <QDateTime>

class RVRestoreFolderItem;
class RVTreeFolderItemTarget;

namespace RVVersionRows {

// The files tree on a chosen moment: `file` is the listed file (not in its folder yet). Makes
// the row for `folder` (its parent, not put into its list: the caller owns it and adds it) of
// the newest version made at or before `moment` (every version when the moment is invalid)
// with, when there are more such versions, a "latest backup" row and one row per older version
// below it; a file none of whose versions is that old appears as its oldest version if it
// existed at the moment, else not at all (nothing answered).
RVRestoreFolderItem *fileAtMoment(const RVRestoreFolderItem &file, RVRestoreFolderItem *folder, const RVArray &versions,
                                     const QDateTime &moment, RVTreeFolderItemTarget *target);

// The search results: one row per version under `result`, newest first ("latest backup", then
// "1 version ago", "2 versions ago"...), all unchecked.
void addVersionRows(RVRestoreFolderItem *result, const RVArray &versions);

// "latest backup" for n = 0, "1 version ago", "%d versions ago".
QString versionName(int n);

} // namespace RVVersionRows
