#pragma once
// What the application sets up before its first window: the per-user folders, the process
// logger, the registered defaults, the program's strings table and the icon theme.

#include <QString>

class RVApplicationSupport {
public:
    // Creates, one level at a time, the company and product folders and the product's Logs,
    // Update, Imported QuickPicks, DestinationImages and FlickrTokens folders (failures ignored).
    static void setupSupportFolders();
    // The process logger, "Sorvane.log" in the user's Logs folder (named as the program and
    // its crash log are).
    static void setupLogging();
    // Defaults that hold until the user changes them ("setupPanelWasSeen" YES).
    static void setupUserDefaults();
    // The program's resource folder (strings table): beside the program in the build tree,
    // under the data folder when installed.
    static QString resourceFolder();
    // Everything above, plus the strings table and the icon theme; run once at start-up.
    static void initialize();
};
