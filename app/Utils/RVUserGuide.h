#pragma once
// The application's user guide: one HTML page among the program's resources, shown in a window
// of the application (RVUserGuideWindow) by every Help button and menu item, so that Help never
// depends on a web browser being installed.

#include <QString>

class QWidget;

class RVUserGuide {
public:
    // The guide's file: "RavloBrevaneUserGuide.htm" in the program's resource folder (beside the
    // program in the build tree, under the data folder when installed).
    static QString path();
    // Shows the guide. When it is missing or cannot be read, says so in a sheet on `window` and
    // answers false.
    static bool open(QWidget *window);
};
