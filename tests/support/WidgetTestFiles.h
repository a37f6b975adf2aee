#pragma once
// Header-only helpers of the widget tests: pictures of windows for the screenshot scripts, and
// private copies of the built plug-in folder.
#include "tests/support/ScreenShots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace WidgetTestFiles {

// Saves a picture of `window` as "<RAVLO_SHOTS_DIR>/<name>.png" (see ScreenShots::saveWindow).
inline bool saveShot(QWidget *window, const QString &name)
{
    return ScreenShots::saveWindow(window, name);
}

// A copy of a tree with explicit modes, so that the ownership rules for root see plug-ins that
// only their owner may change, whatever the build's umask.
inline bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || ::chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

} // namespace WidgetTestFiles
