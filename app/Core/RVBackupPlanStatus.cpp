#include "app/Core/RVBackupPlanStatus.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVPlanError.h"

#include <array>
#include <cmath>

namespace {

const QString kFlickr = QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711");
const QString kShutterfly = QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2");

quint64 number(const RVDictionary &d, const char *key)
{
    return PlistValue::toUInt64(d.value(QString::fromLatin1(key)));
}

struct ErrorBit {
    quint32 bit;
    const char *text;
};

// The order in which bits are looked at: the first set one is named.
constexpr std::array<ErrorBit, 13> kErrorBits{{
    {RVPlanError::WrongPassword, "The password does not open the backup in this folder"},
    {RVPlanError::BackupFolderMoved, "Backup folder can no longer be found"},
    {RVPlanError::PasswordNotLoaded, "Keychain access error"},
    {RVPlanError::PasswordNotStored, "Keychain access error"},
    {RVPlanError::WriteFailed, "The destination's disk fails to store what is written"},
    {RVPlanError::NoRights, "No access rights"},
    {RVPlanError::NoSpaceLeft, "Not enough free space"},
    {RVPlanError::TooManyFailures, "Too many failed transfers"},
    {RVPlanError::ServerUnreachable, "Server is unreachable"},
    {RVPlanError::OperationTimeout, "Operation timeout"},
    {RVPlanError::TooManyClients, "Too many connected clients"},
    {RVPlanError::LoginRefused, "Sign-in refused: check the account"},
    {RVPlanError::UntrustedCertificate, "The server's certificate is not trusted"},
}};

RVBackupPlanStatus::Line line(const QString &text, bool hide, RVBackupPlanStatus::Tri animation,
                              RVBackupPlanStatus::Tri indicator)
{
    RVBackupPlanStatus::Line l;
    l.text = text;
    l.hideTransferControls = hide;
    l.animation = animation;
    l.indicatorVisible = indicator;
    return l;
}

} // namespace

bool RVBackupPlanStatus::isFlickrPlan(const RVDictionary &deviceInfo)
{
    return PlistValue::toString(deviceInfo.value(QStringLiteral("classId"))) == kFlickr;
}

bool RVBackupPlanStatus::isPhotoPlan(const RVDictionary &deviceInfo)
{
    const QString classId = PlistValue::toString(deviceInfo.value(QStringLiteral("classId")));
    return classId == kFlickr || classId == kShutterfly;
}

QString RVBackupPlanStatus::errorText(quint32 errors)
{
    for (const ErrorBit &e : kErrorBits)
        if (errors & e.bit)
            return RVAppStrings::text(e.text);
    return {};
}

QString RVBackupPlanStatus::noticeText(quint32 errors)
{
    if (errors & RVPlanError::SettingsRecovered)
        return RVAppStrings::text("Settings restored from last copy");
    return {};
}

QString RVBackupPlanStatus::noticeToolTip(quint32 errors)
{
    if (errors & RVPlanError::SettingsRecovered)
        return RVAppStrings::text("This plan's settings were found damaged when the background service started and were "
                                  "restored from their last copy. Check that they are still as you want them.");
    return {};
}

bool RVBackupPlanStatus::isConnected(const RVDictionary &properties)
{
    return PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)))
        && (number(properties, BACKUPPLANPROPERTIES_BACKUPPLANERRORS) & ~quint64(kNoticeBits)) == 0;
}

RVBackupPlanStatus::Line RVBackupPlanStatus::statusLine(const RVDictionary &p, const RVDictionary &deviceInfo,
                                                        bool dontRetryItemsAvailable)
{
    Line l = stateLine(p, deviceInfo, dontRetryItemsAvailable);
    // A notice rides along with what the plan is doing; the failed-files form keeps its link.
    const QString notice = noticeText(quint32(number(p, BACKUPPLANPROPERTIES_BACKUPPLANERRORS)));
    if (l.changes && !l.failedFilesForm && !notice.isEmpty())
        l.text = QStringLiteral("%1 (%2)").arg(l.text, notice);
    return l;
}

RVBackupPlanStatus::Line RVBackupPlanStatus::stateLine(const RVDictionary &p, const RVDictionary &deviceInfo,
                                                       bool dontRetryItemsAvailable)
{
    using T = Tri;
    const bool connected = PlistValue::toBool(p.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)));
    const quint32 errors = quint32(number(p, BACKUPPLANPROPERTIES_BACKUPPLANERRORS));

    if (number(p, BACKUPPLANPROPERTIES_PAUSESTATE) == 2)
        return line(pausedText(number(p, BACKUPPLANPROPERTIES_PENDINGFILESCOUNT), number(p, BACKUPPLANPROPERTIES_WAITINGFOLDERS)),
                    false, T::Off, T::Leave);
    if (PlistValue::toBool(p.value(QString::fromLatin1(BACKUPPLANPROPERTIES_REATTACHINPROGRESS))))
        return line(RVAppStrings::text("Reattaching..."), true, T::On, T::On);
    const quint64 scanState = number(p, BACKUPPLANPROPERTIES_SCANSTATE);
    if (scanState == 1)
        return line(QStringLiteral("%1 %2 %3")
                        .arg(RVAppStrings::text("Scanning..."))
                        .arg(number(p, BACKUPPLANPROPERTIES_SCANNEDFILES), 6)
                        .arg(RVAppStrings::text(number(p, BACKUPPLANPROPERTIES_SCANNEDFILES) == 1 ? "file" : "files")),
                    true, T::On, T::On);
    if (scanState == 2)
        return line(RVAppStrings::text("Processing scanned files..."), true, T::On, T::On);
    if (!connected || errors != 0) {
        const QString reason = errorText(errors);
        if (!reason.isEmpty())
            return line(QStringLiteral("%1 (%2)").arg(RVAppStrings::text("Disconnected"), reason), true, T::Off, T::Off);
    }
    if (!connected) {
        if (isFlickrPlan(deviceInfo) && PlistValue::toBool(deviceInfo.value(QStringLiteral("notAuthorized"))))
            return line(RVAppStrings::text("Disconnected (not authorized)"), true, T::Off, T::Off);
        return line(RVAppStrings::text("Disconnected"), true, T::Off, T::Off);
    }
    switch (number(p, BACKUPPLANPROPERTIES_BACKUPSTATE)) {
    case 0:
        return line(RVAppStrings::text("Pending"), true, T::Off, T::Off);
    case 1:
        return line(RVAppStrings::text(isPhotoPlan(deviceInfo) ? "Upload in progress..." : "Backup in progress..."),
                    false, T::Off, T::Off);
    case 2: {
        if (isFlickrPlan(deviceInfo))
            return line(RVAppStrings::text("All files uploaded"), true, T::Off, T::Off);
        Line l = line(RVAppStrings::text("Backup completed"), true, T::Off, T::Off);
        l.failedFilesForm = dontRetryItemsAvailable;
        return l;
    }
    default:
        break;
    }
    Line unchanged;
    unchanged.changes = false;
    return unchanged;
}

QString RVBackupPlanStatus::pausedText(quint64 files, quint64 folders)
{
    using C = RVConversionUtilities;
    if (files && folders)
        return RVAppStrings::text("Paused (%1 and changes in %2 waiting)")
            .arg(C::countOf(files, "file", "files"), C::countOf(folders, "folder", "folders"));
    if (files)
        return RVAppStrings::text("Paused (%1 waiting)").arg(C::countOf(files, "file", "files"));
    if (folders)
        return RVAppStrings::text("Paused (changes in %1 waiting)").arg(C::countOf(folders, "folder", "folders"));
    return RVAppStrings::text("Paused");
}

QString RVBackupPlanStatus::storedText(quint64 count, quint64 bytes)
{
    return RVAppStrings::text("%1 stored (%2)").arg(count).arg(RVConversionUtilities::dataSizeToString(double(bytes)));
}

QString RVBackupPlanStatus::pendingText(quint64 count, quint64 bytes)
{
    if (count == 0)
        return {};
    return RVAppStrings::text("%1 left (%2)").arg(count).arg(RVConversionUtilities::dataSizeToString(double(bytes)));
}

QString RVBackupPlanStatus::freeSpaceText(quint64 bytes)
{
    if (bytes == kUnknownFreeSpace)
        return RVAppStrings::text("Free space unknown");
    return RVAppStrings::text("%1 Free").arg(RVConversionUtilities::dataSizeToString(double(bytes)));
}
