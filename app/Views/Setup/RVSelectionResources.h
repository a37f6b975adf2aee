#pragma once
// The application's filter lists: "SmartPicks" (the predefined picks) and "Exclusions" (the
// default exclusion rules and the hidden-files rule), property lists in the program's resource
// folder whose key "filters" holds filter dictionaries. Each call reads the file afresh; a
// list that cannot be read is empty.

#include "kit/Filters/RVBackupFilter.h"

#include <QString>

class RVSelectionResources {
public:
    // The resource folder, the program's unless set (tests).
    static QString resourceFolder();
    static void setResourceFolder(const QString &folder);

    static RVBackupFilterArray filtersFromList(const QString &listName);
    // The first filter of the list with exactly this instance id, or none.
    static RVBackupFilterPtr filterByInstanceId(const QString &instanceId, const QString &listName);
    // The exclusions in force by default: the active exclusions of "Exclusions".
    static RVBackupFilterArray defaultExclusions();
    // The hidden-files rule of "Exclusions", found by its class (never by its shown name).
    static RVBackupFilterPtr hiddenFilesRule();

    // The one default exclusion that always passes through the exclusions sheet unchanged.
    static QString defaultExclusionInstanceId() { return QStringLiteral("E5470517-3DDD-48F5-A08F-7554564BE056"); }
};
