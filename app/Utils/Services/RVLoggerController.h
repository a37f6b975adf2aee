#pragma once
// The log controls: the levels of the application's own logger and of the daemon's, as the
// texts the user picks from, and opening either log file in the user's viewer.
//
// Levels: 10 "Debug", 20 "Info", 30 "Warning", 40 "Error", 50 "Fatal". A text that is none of
// these reads as 40; a number that is none of these shows as "Error".

#include <QString>

class QWidget;

class RVLoggerController {
public:
    static QString levelToString(int level);
    static int stringToLevel(const QString &text);

    static QString ravloBrevaneLogLevel();
    static void setRavloBrevaneLogLevel(const QString &text);
    // The daemon's level as text ("Error" when it cannot be asked).
    static QString ravlodLogLevel();

    // What opening a log found.
    enum class Opened { Opened, Missing, Unreadable, NoViewer };
    // Opens the file with the desktop's viewer; a missing or unreadable file, or none to open,
    // shows the alert on `window` and is answered.
    static Opened viewRavloBrevaneLog(QWidget *window);
    static Opened viewRavlodLog(QWidget *window);
    // The same for any path, without the daemon (what both use).
    static Opened viewLogFile(QWidget *window, const QString &path);
};
