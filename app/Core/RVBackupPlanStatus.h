#pragma once
// The rules behind a plan row's texts: which status line a plan's live state gives, which of
// its error bits is named, and what a transfer event says about progress. Pure functions:
// the row widget applies their answers.

#include "kit/info/RVPlanError.h"
#include "platform/values/PlistValue.h"

#include <QString>

class RVBackupPlanStatus {
public:
    enum class Tri { Leave, Off, On };

    struct Line {
        bool changes = true;          // false: the state says nothing new, the row keeps its line
        QString text;
        bool failedFilesForm = false; // "Backup completed" followed by the failed-files link
        bool hideTransferControls = false;
        Tri animation = Tri::Leave;   // the scan indicator's animation
        Tri indicatorVisible = Tri::Leave;
    };

    // The first rule that applies to `properties` (a plan's live state) for a plan whose device
    // dictionary is `deviceInfo`.
    static Line statusLine(const RVDictionary &properties, const RVDictionary &deviceInfo, bool dontRetryItemsAvailable);

    // The text of the first known error bit in the order the row names them, empty when none.
    static QString errorText(quint32 errors);
    // Bits that tell the user something happened without stopping the backup (plan settings
    // restored from their last copy): the row adds their text to its line, in parentheses, and
    // the plan still counts as connected.
    static constexpr quint32 kNoticeBits = RVPlanError::SettingsRecovered;
    static QString noticeText(quint32 errors);
    // What the notice means, for the status line's tool tip; empty when there is none.
    static QString noticeToolTip(quint32 errors);
    // Whether the plan counts as connected: connected and without error bits other than notices.
    static bool isConnected(const RVDictionary &properties);

    // A free space the destination cannot tell.
    static constexpr quint64 kUnknownFreeSpace = ~quint64(0);
    // "%u stored (%@)", "%u left (%@)" (empty for 0), "%@ Free" ("Free space unknown" for
    // kUnknownFreeSpace).
    static QString storedText(quint64 count, quint64 bytes);
    // A paused plan's line: what waits for the resume, files known to be backed up and folders
    // with changes still to be looked at ("Paused" when nothing does).
    static QString pausedText(quint64 files, quint64 folders);
    static QString pendingText(quint64 count, quint64 bytes);
    static QString freeSpaceText(quint64 bytes);

    static bool isPhotoPlan(const RVDictionary &deviceInfo);
    static bool isFlickrPlan(const RVDictionary &deviceInfo);

private:
    // The line of the first rule that applies, before any notice is added.
    static Line stateLine(const RVDictionary &properties, const RVDictionary &deviceInfo, bool dontRetryItemsAvailable);
};
