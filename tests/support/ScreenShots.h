#pragma once
// Pictures of windows for the screenshot scripts (tests/screenshots/*.sh). Header-only: only the
// programs that show windows link the widget library.
#include "tests/support/BusTestSupport.h"

#include <QApplication>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace ScreenShots {

// The folder the screenshot run names for the pictures; empty outside that run.
inline QString folder()
{
    return qEnvironmentVariable("RAVLO_SHOTS_DIR");
}

// The part of the screen that the visible top-level windows cover, with a margin.
inline QRect shownArea()
{
    QRect area;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            area = area.united(w->frameGeometry());
    return area.adjusted(-8, -8, 8, 8).intersected(QGuiApplication::primaryScreen()->geometry());
}

// The screen's pixels under the visible windows (menus and sheets included).
inline QPixmap grabShownArea()
{
    const QRect area = shownArea();
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// The screen's pixels under `window` (with whatever lies over it) where the platform can grab
// the screen; the window's own drawing elsewhere (offscreen) or when the grab came back empty.
inline QPixmap grabWindow(QWidget *window)
{
    QPixmap shot;
    if (QGuiApplication::platformName() != QStringLiteral("offscreen") && window->screen()) {
        const QRect frame = window->frameGeometry();
        shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (shot.isNull() || shot.toImage().allGray())
        shot = window->grab();
    return shot;
}

// Saves a picture of `window` (as grabWindow takes it) as "<RAVLO_SHOTS_DIR>/<name>.png" after
// letting pending drawing happen for `waitMs`. False when it could not be written.
inline bool saveWindow(QWidget *window, const QString &name, int waitMs = 80)
{
    QApplication::processEvents();
    BusTestSupport::spin(waitMs);
    return grabWindow(window).save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace ScreenShots
