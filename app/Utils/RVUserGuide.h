#pragma once
// The application's user guide: one HTML page among the program's resources, opened in the
// user's default browser by every Help button and menu item.

#include <QString>

class QWidget;

class RVUserGuide {
public:
    // The guide's file: "RavloBrevaneUserGuide.htm" in the program's resource folder (beside the
    // program in the build tree, under the data folder when installed).
    static QString path();
    // Opens the guide in the default browser. When it is missing or no browser takes it, says so
    // in a sheet on `window` and answers false.
    static bool open(QWidget *window);
};
