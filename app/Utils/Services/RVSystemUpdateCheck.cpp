/*
 * Compares the running system with a small table of point releases and, when it lies below one,
 * shows a notice naming the version to update to. Data flows one way: read() fills a
 * SystemVersion, recommendation() turns it into a version string or nothing, and
 * checkForSystemUpdate() logs it and opens the box. A version part that could not be read stays
 * negative, and that alone is enough to suppress the notice.
 */
#include "app/Utils/Services/RVSystemUpdateCheck.h"

#include "app/Core/RVAppStrings.h"
#include "kit/Utils/RVSystemRelease.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWidget>

namespace {
// The point releases the product was made for, per supported release. A system of that release
// below its point release is told to update; newer releases are left alone.
struct Minimum {
    const char *id;
    int major;
    int minor;
};
constexpr Minimum kMinimums[] = {{"debian", RVSystemRelease::kOldestDebianRelease, 5}};
} // namespace

RVSystemUpdateCheck::SystemVersion RVSystemUpdateCheck::read(const QString &osReleasePath, const QString &debianVersionPath)
{
    SystemVersion system;
    const RVSystemRelease release = RVSystemRelease::read({osReleasePath});
    system.id = release.id();
    system.name = release.name();
    system.major = release.major();
    if (system.id == QLatin1String("debian")) {
        QFile point(debianVersionPath);
        if (point.open(QIODevice::ReadOnly)) {
            // "12.5" gives 12 and 5. Text without a leading number pair, such as "trixie/sid",
            // does not match and leaves the minor version at -1.
            static const QRegularExpression numbers(QStringLiteral("^(\\d+)\\.(\\d+)"));
            const QRegularExpressionMatch match = numbers.match(QString::fromUtf8(point.readAll()).trimmed());
            // The point release counts only when both files name the same major version; otherwise
            // a minor number could be paired with the wrong release.
            if (match.hasMatch() && match.captured(1).toInt() == system.major)
                system.minor = match.captured(2).toInt();
        }
    }
    return system;
}

QString RVSystemUpdateCheck::recommendation(const SystemVersion &system)
{
    if (system.major < 0 || system.minor < 0)
        return {};
    // Only the same id and the same major version are compared, and the minor test is strict: with
    // a minimum of 12.5, 12.4 answers "12.5" while 12.5 and 13.0 answer nothing.
    for (const Minimum &m : kMinimums)
        if (system.id == QLatin1String(m.id) && system.major == m.major && system.minor < m.minor)
            return QStringLiteral("%1.%2").arg(m.major).arg(m.minor);
    return {};
}

QMessageBox *RVSystemUpdateCheck::checkForSystemUpdate(QWidget *window, const SystemVersion &system)
{
    if (system.major < 0)
        return nullptr; // nothing known: nothing said
    RVLOG_INFO(QStringLiteral("Detected system version : %1 %2.%3").arg(system.id).arg(system.major).arg(system.minor));
    const QString recommended = recommendation(system);
    if (recommended.isEmpty())
        return nullptr;
    const QString name = system.name.isEmpty() ? system.id : system.name;
    auto *box = new RVMessageBox(QMessageBox::Information, RVAppStrings::text("%1 %2 update recommended").arg(name, recommended), QMessageBox::Ok,
                                window ? window->window() : nullptr);
    box->setObjectName(QStringLiteral("systemUpdateNotice"));
    box->setInformativeText(RVAppStrings::text("An update for %1 (%2) is now available. This update will improve system "
                                               "performance.  To download and install the update, use the software "
                                               "update tool of your system.")
                                .arg(name, recommended));
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    // The box deletes itself when closed, so the returned pointer must not be kept beyond that
    // without a guard such as QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        box->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the caller goes on while the notice is still showing.
    box->open();
    return box;
}
