// The texts of durations, sizes and dates, and the rules of a plan row's status line and
// progress: tables of cases, "now" given to the date texts.
#include "app/Core/RVBackupPlanStatus.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVTransferProgress.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVPlanError.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using C = RVConversionUtilities;
using S = RVBackupPlanStatus;

// Both texts use one unit only, the largest that fits, and drop or round the rest: there is no "1
// hour 5 minutes".
TEST(ConversionTexts, DurationsAndSizes)
{
    // Values are cut, not rounded: 1.9 gives "1 second" and 119 gives "1 minute", as 119 / 60 is
    // 1.98. A unit starts exactly at its limit, so 60 is a minute and 3600 an hour. Negative and
    // NaN input count as 0, while infinity ends at the largest 64-bit count, 2^64 - 1, in place of
    // an undefined conversion from double.
    const struct { double seconds; const char *text; } times[] = {
        {0, "0 seconds"}, {1, "1 second"}, {1.9, "1 second"}, {59.9, "59 seconds"}, {60, "1 minute"}, {119, "1 minute"},
        {120, "2 minutes"}, {3599, "59 minutes"}, {3600, "1 hour"}, {7200, "2 hours"}, {-5, "0 seconds"}, {std::numeric_limits<double>::quiet_NaN(), "0 seconds"},
        {std::numeric_limits<double>::infinity(), "18446744073709551615 hours"},
    };
    for (const auto &t : times)
        EXPECT_EQ(C::timeToString(t.seconds), QString::fromLatin1(t.text)) << t.seconds;

    // The limits for KB and MB have to be passed, not just reached: 1024 stays in bytes and 1025
    // becomes 1025 / 1024 = 1.0 KB. GB starts at its limit. One byte below it the value is still
    // in MB and rounds up to "1024.0 MB". GB is the largest unit, so 5 * 1024 GB shows as "5120.0
    // GB".
    const struct { double bytes; const char *text; } sizes[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {66, "66 bytes"}, {1024, "1024 bytes"}, {1025, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1024.0 KB"},
        {1048577, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"}, {5.0 * 1099511627776.0, "5120.0 GB"},
    };
    for (const auto &s : sizes)
        EXPECT_EQ(C::dataSizeToString(s.bytes), QString::fromLatin1(s.text)) << s.bytes;
    // Only 1 takes the singular; 0 is plural.
    EXPECT_EQ(C::countOf(1, "file", "files"), QStringLiteral("1 file"));
    EXPECT_EQ(C::countOf(0, "file", "files"), QStringLiteral("0 files"));
}

TEST(ConversionTexts, DaysSeenFromNow)
{
    // AM and PM and the English month names come from the default locale, so it is fixed here
    // rather than taken from the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime now(QDate(2026, 3, 5), QTime(9, 41, 20));
    // Five minutes past midnight: a date only six minutes earlier is "Yesterday", in another month
    // and year. The day is told by the calendar, not by the hours that have passed.
    const QDateTime newYear(QDate(2026, 1, 1), QTime(0, 5));
    // Seconds are cut from the time: 30 seconds before 09:41:20 is 09:40:50, shown as 09:40. The
    // day of the month is padded with a space to two places, hence the double space in "March  4".
    // A later time on the same day is Other, not Today, so that a clock set wrong shows in full.
    const struct { QDateTime date; QDateTime now; C::Day day; const char *compact; } cases[] = {
        {now.addSecs(-30), now, C::Day::Today, "Today at 09:40 AM"},
        {QDateTime(QDate(2026, 3, 5), QTime(0, 0)), now, C::Day::Today, "Today at 12:00 AM"},
        {now.addDays(-1), now, C::Day::Yesterday, "Yesterday at 09:41 AM"},
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59)), newYear, C::Day::Yesterday, "Yesterday at 11:59 PM"},
        {QDateTime(QDate(2025, 3, 4), QTime(9, 41)), now, C::Day::Other, "March  4, 2025 09:41 AM"},
        {now.addDays(-2), now, C::Day::Other, "March  3, 2026 09:41 AM"},
        {now.addSecs(120), now, C::Day::Other, "March  5, 2026 09:43 AM"}, // the future
        {QDateTime(QDate(2026, 3, 15), QTime(14, 0)), now, C::Day::Other, "March 15, 2026 02:00 PM"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(C::dayOf(c.date, c.now), c.day) << c.date.toString().toStdString();
        EXPECT_EQ(C::convertDateToCompactedString(c.date, c.now), QString::fromLatin1(c.compact));
    }
    // With a prefix the text reads as a sentence: "today" in lower case and the hour without a
    // leading zero, "9:40" where the compact form has "09:40".
    EXPECT_EQ(C::convertDateToCompactedString_prefix(now.addSecs(-60), QStringLiteral("Last update "), now),
              QStringLiteral("Last update today at 9:40 AM"));
    EXPECT_EQ(C::convertDateToCompactedString_prefix(now.addDays(-1), QStringLiteral("Last update "), now),
              QStringLiteral("Last update yesterday at 9:41 AM"));
    // Nine days before Thursday, March 5 is Tuesday, February 24. Days before yesterday get the
    // weekday and an "on".
    EXPECT_EQ(C::convertDateToCompactedString_prefix(now.addDays(-9), QStringLiteral("Last update "), now),
              QStringLiteral("Last update on Tuesday, February 24, 2026 at 9:41 AM"));
    EXPECT_EQ(C::dateDescriptionFromDate(now.addDays(-1), now), QStringLiteral("Yesterday"));
    // A null date belongs to no day, so it must not come out as Today or Yesterday.
    EXPECT_EQ(C::dayOf(QDateTime(), now), C::Day::Other);
}

// A time cut to the minute shows no seconds, whatever the locale's short form holds.
TEST(ConversionTexts, TimesToTheMinuteShowNoSeconds)
{
    // The 42 seconds are there to be seen if a format lets them through.
    const QDateTime at(QDate(2026, 3, 5), QTime(10, 7, 42));
    // The locales differ in what surrounds the minutes: the Finnish separator is a dot and the US
    // form ends in AM. Cutting a fixed number of characters off the end would therefore not do for
    // all of them.
    const struct {
        QLocale locale;
        const char *time;
    } cases[] = {
        {QLocale::c(), "10:07"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "10:07 AM"},
        {QLocale(QLocale::German, QLocale::Germany), "10:07"},
        {QLocale(QLocale::Finnish, QLocale::Finland), "10.07"},
    };
    // A default-constructed QLocale copies the current default. It is put back after the loop,
    // which uses EXPECT and not ASSERT so that a failing case cannot leave another locale to later
    // tests.
    const QLocale before;
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        const QString shown = RVConversionUtilities::timeDescriptionFromTime(at);
        EXPECT_EQ(shown.toStdString(), QString::fromUtf8(c.time).toStdString()) << c.locale.name().toStdString();
        // The longer text has to use the same time form. Its "now" is 60 seconds later, still the
        // same day.
        EXPECT_TRUE(RVConversionUtilities::convertDateToCompactedString_prefix(at, QString(), at.addSecs(60)).endsWith(shown))
            << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

namespace {

// A plan is connected unless a case says otherwise: the flag is put in first, and a value given
// under the same key replaces it.
RVDictionary props(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    RVDictionary p{{QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED), true}};
    for (const auto &[k, v] : values)
        p.insert(QString::fromLatin1(k), v);
    return p;
}

RVDictionary device(const char *classId)
{
    return {{QStringLiteral("classId"), QString::fromLatin1(classId)}};
}

// Class ids that select the wording of the row. With the same backup state 1, the first gives
// "Backup in progress..." and the last "Upload in progress...".
const char kDisk[] = "4F6FC943-1279-4D3B-A11C-846958998D0B";
const char kFlickr[] = "D920133B-313A-4D0C-B48A-B72223F7C711";
const char kShutterfly[] = "3D04586E-821F-4BA9-A55F-74A6CC2177D2";

} // namespace

// The table shows the order of the rules: a pause hides a running scan, a reattach hides a lost
// connection, and error bits hide the backup state. The state is looked at only when nothing
// before it applies.
TEST(PlanRowStatus, FirstRuleThatApplies)
{
    using T = S::Tri;
    // Short keys for the table. C is already the alias of the conversion class, so this one
    // carries an underscore.
    const char *C_ = BACKUPPLANPROPERTIES_CONNECTED;
    const char *E = BACKUPPLANPROPERTIES_BACKUPPLANERRORS;
    const char *B = BACKUPPLANPROPERTIES_BACKUPSTATE;
    const struct {
        RVDictionary p;
        const char *classId;
        // With this set, a completed upload in the table reads "All files uploaded" in place of
        // "Backup completed".
        bool dontRetry;
        const char *text;
        // False in the table only for a paused plan and for a backup in progress, the states in
        // which there is a transfer to pause or resume.
        bool hide;
        // On only while reattaching or scanning, for which the row has no fraction to show.
        T animation;
        // Leave means that the caller keeps the indicator as it is; here only a pause asks for
        // that. Off hides it, so the two must not be mixed up.
        T indicator;
    } cases[] = {
        // Paused wins over a scan; the indicator stops but stays, the transfer controls stay.
        {props({{BACKUPPLANPROPERTIES_PAUSESTATE, 2}, {BACKUPPLANPROPERTIES_SCANSTATE, 1}}), kDisk, false, "Paused", false, T::Off, T::Leave},
        // Paused with changes waiting says how many, as a running plan says what is left: files
        // known to wait, and folders whose changes wait to be looked at.
        {props({{BACKUPPLANPROPERTIES_PAUSESTATE, 2}, {BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, 1}}), kDisk, false, "Paused (1 file waiting)", false, T::Off, T::Leave},
        {props({{BACKUPPLANPROPERTIES_PAUSESTATE, 2}, {BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, 37}, {B, 1}}), kDisk, false, "Paused (37 files waiting)", false, T::Off, T::Leave},
        {props({{BACKUPPLANPROPERTIES_PAUSESTATE, 2}, {BACKUPPLANPROPERTIES_WAITINGFOLDERS, 1}}), kDisk, false, "Paused (changes in 1 folder waiting)", false, T::Off, T::Leave},
        {props({{BACKUPPLANPROPERTIES_PAUSESTATE, 2}, {BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, 2}, {BACKUPPLANPROPERTIES_WAITINGFOLDERS, 3}}), kDisk, false, "Paused (2 files and changes in 3 folders waiting)", false, T::Off, T::Leave},
        {props({{BACKUPPLANPROPERTIES_REATTACHINPROGRESS, true}, {C_, false}}), kDisk, false, "Reattaching...", true, T::On, T::On},
        {props({{BACKUPPLANPROPERTIES_SCANSTATE, 1}, {BACKUPPLANPROPERTIES_SCANNEDFILES, 42}}), kDisk, false, "Scanning...     42 files", true, T::On, T::On},
        {props({{BACKUPPLANPROPERTIES_SCANSTATE, 2}}), kDisk, false, "Processing scanned files...", true, T::On, T::On},
        // Error bits: the first in the row's order is named.
        {props({{C_, false}, {E, RVPlanError::NoSpaceLeft | RVPlanError::BackupFolderMoved}}), kDisk, false, "Disconnected (Backup folder can no longer be found)", true, T::Off, T::Off},
        {props({{E, RVPlanError::PasswordNotStored | RVPlanError::NoRights}}), kDisk, false, "Disconnected (Keychain access error)", true, T::Off, T::Off},
        {props({{E, RVPlanError::NoSpaceLeft | RVPlanError::TooManyFailures}}), kDisk, false, "Disconnected (Not enough free space)", true, T::Off, T::Off},
        {props({{E, RVPlanError::TooManyClients | RVPlanError::OperationTimeout}}), kDisk, false, "Disconnected (Operation timeout)", true, T::Off, T::Off},
        {props({{C_, false}, {E, RVPlanError::ServerUnreachable}}), kDisk, false, "Disconnected (Server is unreachable)", true, T::Off, T::Off},
        {props({{C_, false}, {E, RVPlanError::LoginRefused}}), kShutterfly, false, "Disconnected (Sign-in refused: check the account)", true, T::Off, T::Off},
        {props({{C_, false}}), kDisk, false, "Disconnected", true, T::Off, T::Off},
        {props({{C_, false}}), kFlickr, false, "Disconnected", true, T::Off, T::Off},
        // A disk that does not make what is written durable is named before the rights it seems to lack.
        {props({{E, RVPlanError::WriteFailed | RVPlanError::NoRights}}), kDisk, false, "Disconnected (The destination's disk fails to store what is written)", true, T::Off, T::Off},
        // Connected with only unknown bits falls through to the backup state.
        {props({{E, 0x10000}, {B, 2}}), kDisk, false, "Backup completed", true, T::Off, T::Off},
        {props({{B, 0}}), kDisk, false, "Pending", true, T::Off, T::Off},
        {props({{B, 1}}), kDisk, false, "Backup in progress...", false, T::Off, T::Off},
        {props({{B, 1}}), kShutterfly, false, "Upload in progress...", false, T::Off, T::Off},
        {props({{B, 2}}), kShutterfly, false, "Backup completed", true, T::Off, T::Off},
        {props({{B, 2}}), kFlickr, true, "All files uploaded", true, T::Off, T::Off},
        // Restored plan settings do not stop the plan: the line says what it does, and why to look.
        {props({{E, RVPlanError::SettingsRecovered}, {B, 2}}), kDisk, false, "Backup completed (Settings restored from last copy)", true, T::Off, T::Off},
        {props({{E, RVPlanError::SettingsRecovered}, {B, 1}}), kDisk, false, "Backup in progress... (Settings restored from last copy)", false, T::Off, T::Off},
        {props({{C_, false}, {E, RVPlanError::SettingsRecovered | RVPlanError::NoRights}}), kDisk, false, "Disconnected (No access rights) (Settings restored from last copy)", true, T::Off, T::Off},
    };
    // Error bits alone make a row "Disconnected": several cases keep the connected flag from
    // props() and still expect it. Only one stopping error is named, even if two bits are set. The
    // note about restored settings is no such error: it is added after whichever text was chosen,
    // so "Disconnected (No access rights)" gets a second pair of brackets.
    for (const auto &c : cases) {
        const S::Line l = S::statusLine(c.p, device(c.classId), c.dontRetry);
        EXPECT_TRUE(l.changes);
        EXPECT_EQ(l.text, QString::fromLatin1(c.text));
        EXPECT_EQ(l.hideTransferControls, c.hide) << c.text;
        EXPECT_EQ(l.animation, c.animation) << c.text;
        EXPECT_EQ(l.indicatorVisible, c.indicator) << c.text;
        // No case in the table asks for the other form of the line, not even the completed upload
        // with dontRetry set. The disk case further down does.
        EXPECT_FALSE(l.failedFilesForm);
    }

    // A refused account is told by the device's dictionary, not by the plan's error bits, and it
    // shows only in the text of a disconnected plan.
    RVDictionary flickrUnauthorized = device(kFlickr);
    flickrUnauthorized.insert(QStringLiteral("notAuthorized"), true);
    EXPECT_EQ(S::statusLine(props({{C_, false}}), flickrUnauthorized, false).text, QStringLiteral("Disconnected (not authorized)"));
    EXPECT_TRUE(S::statusLine(props({{B, 2}}), device(kDisk), true).failedFilesForm);
    // An unknown backup state changes nothing: the row keeps its last line rather than showing an
    // empty or wrong one.
    EXPECT_FALSE(S::statusLine(props({{B, 7}}), device(kDisk), false).changes);
    // The flag alone does not make a plan connected; a stopping error bit overrules it. The bit
    // for restored settings is ignored, but it neither hides another error beside it nor makes up
    // for a missing connection.
    EXPECT_FALSE(S::isConnected(props({{E, RVPlanError::WriteFailed}})));
    EXPECT_TRUE(S::isConnected(props({})));
    EXPECT_TRUE(S::isConnected(props({{E, RVPlanError::SettingsRecovered}})));
    EXPECT_FALSE(S::isConnected(props({{E, RVPlanError::SettingsRecovered | RVPlanError::NoSpaceLeft}})));
    EXPECT_FALSE(S::isConnected(props({{C_, false}, {E, RVPlanError::SettingsRecovered}})));
}

namespace {

// The sign of the speed selects what is counted: above 0 it is bytes a second, below 0 files a
// second, and 0 means not known yet. So -2 with 3 of 7 files done leaves 4 / 2 = 2 seconds. The
// values keep their 64-bit types in the variants.
RVDictionary transferInfo(qint64 speed, quint64 done, quint64 total, quint64 pending = 0, quint64 doneFiles = 0,
                          quint64 totalFiles = 0, quint64 pendingFiles = 0)
{
    return RVDictionary{{QString::fromLatin1(TRANSFERINFO_TRANSFERSPEEDBPS), QVariant::fromValue(speed)},
                        {QString::fromLatin1(TRANSFERINFO_TRANSFERREDBYTES), QVariant::fromValue(done)},
                        {QString::fromLatin1(TRANSFERINFO_TOTALBYTES), QVariant::fromValue(total)},
                        {QString::fromLatin1(TRANSFERINFO_PENDINGFILESBYTES), QVariant::fromValue(pending)},
                        {QString::fromLatin1(TRANSFERINFO_TRANSFERREDFILESCOUNT), QVariant::fromValue(doneFiles)},
                        {QString::fromLatin1(TRANSFERINFO_TRANSFERFILESCOUNT), QVariant::fromValue(totalFiles)},
                        {QString::fromLatin1(TRANSFERINFO_PENDINGFILESCOUNT), QVariant::fromValue(pendingFiles)}};
}

} // namespace

// One event at the start of a pass.
TEST(PlanRowStatus, ProgressOfOneEvent)
{
    // Percent is exact, while the text cuts it: 3 of 7 files is 42.86 and reads "42%". Time is cut
    // too: 750 bytes at 100 a second is 7.5, shown as 7 seconds. With 15,000 bytes pending the
    // whole is 900 + 15,000 = 15,900: the 100 bytes left in the set are part of the pending ones
    // and not added again.
    const struct { RVDictionary info; double percent; const char *text; } cases[] = {
        {transferInfo(100, 250, 1000), 25.0, "25% Completed (7 seconds remaining)"},
        {transferInfo(-2, 0, 0, 0, 3, 7), 300.0 / 7, "42% Completed (2 seconds remaining)"}, // files: 4 left at 2 a second
        {transferInfo(0, 10, 100), 10.0, "10% Completed (Computing time remaining)"},         // no speed yet
        {transferInfo(100, 0, 1000), 0.0, "0% Completed (Computing time remaining)"},        // nothing copied yet
        {transferInfo(100, 0, 0), 0.0, "0% Completed (Computing time remaining)"},           // nothing to send: no division by 0
        {transferInfo(100, 5000, 1000), 100.0, "100% Completed (0 seconds remaining)"},      // done above total is clamped
        {transferInfo(1, 1, 7201), 100.0 / 7201, "0% Completed (2 hours remaining)"},
        {transferInfo(1000, 999, 1000), 99.9, "99% Completed (1 second remaining)"},         // never "0 seconds" with work left
        // The plan's pending work counts, not only the set being copied: 15,000 bytes still wait.
        {transferInfo(1000, 900, 1000, 15000), 100.0 * 900 / 15900, "5% Completed (15 seconds remaining)"},
        {RVDictionary{}, 0.0, "0% Completed (Computing time remaining)"},
    };
    for (const auto &c : cases) {
        // A new object for each case, since it remembers earlier events and the fraction of one
        // case would hold up the next.
        RVTransferProgress pass;
        const RVTransferProgress::Progress p = pass.update(c.info);
        EXPECT_DOUBLE_EQ(p.percent, c.percent) << c.text;
        EXPECT_EQ(p.text, QString::fromLatin1(c.text));
    }
}

// A pass of several sets of files: the daemon's counters start again with each set, the scan
// hands over more files while the pass runs; the fraction grows over the whole pass and never
// goes back until the pass ends.
TEST(PlanRowStatus, ProgressOverAWholePassNeverGoesBack)
{
    // One object takes all the events in order. Each fraction is what the pass has done, divided
    // by that plus what is pending; the first event gives 500 / (500 + 9,500) = 5 percent.
    RVTransferProgress pass;
    // Set 1 of 1,000 bytes; 9,000 more wait.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 500, 1000, 9500)).percent, 5.0);
    // The last event of set 1: 1,000 / (1,000 + 9,000). In the next one the counter falls from
    // 1,000 to 500, which marks a new set; the 1,000 are carried over, giving 1,500 / (1,500 +
    // 8,500) = 15 percent.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 1000, 1000, 9000)).percent, 10.0);
    // Set 2: the daemon counts from 0 again; 1,000 done before it.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 500, 4000, 8500)).percent, 15.0);
    // 1,000 carried over and 1,000 of this set: 2,000 / 10,000. The next event would give only
    // 3,000 / 100,000 = 3 percent, so the highest fraction shown so far, 20, stays.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 1000, 4000, 8000)).percent, 20.0);
    // The scan finds 90,000 more bytes: the fraction waits rather than falls.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 2000, 4000, 97000)).percent, 20.0);
    // The pending count falls to 0 and the set is complete, so all 5,000 bytes done are the whole.
    // The fraction can jump up freely; it is held only against going down.
    const RVTransferProgress::Progress late = pass.update(transferInfo(100, 4000, 4000, 0));
    EXPECT_DOUBLE_EQ(late.percent, 100.0);
    EXPECT_EQ(late.text, QStringLiteral("100% Completed (0 seconds remaining)"));
    // Counting switches to files: the fraction shown stays until files catch up.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(-1, 0, 0, 0, 1, 10, 9)).percent, 100.0);

    // A new pass starts from 0.
    pass.reset();
    // 100 / (100 + 900) is 10 percent. It can show only because reset() forgot both the 100
    // percent reached before and the bytes carried over from earlier sets.
    EXPECT_DOUBLE_EQ(pass.update(transferInfo(100, 100, 1000, 900)).percent, 10.0);
}

// The counts come with their size through the same size text as above: 2,048 bytes is 2.0 KB.
TEST(PlanRowStatus, StoredPendingAndFreeTexts)
{
    EXPECT_EQ(S::storedText(3, 2048), QStringLiteral("3 stored (2.0 KB)"));
    // Without files there is no text at all, even if a size is still given: the number of files
    // decides, not the bytes.
    EXPECT_EQ(S::pendingText(0, 99), QString());
    EXPECT_EQ(S::pendingText(2, 10), QStringLiteral("2 left (10 bytes)"));
    // The largest 64-bit value stands for "not known". It has to be caught before the size is
    // formatted, or the row would claim billions of GB free.
    EXPECT_EQ(S::freeSpaceText(std::numeric_limits<quint64>::max()), QStringLiteral("Free space unknown"));
    EXPECT_EQ(S::freeSpaceText(1073741824), QStringLiteral("1.0 GB Free"));
}
