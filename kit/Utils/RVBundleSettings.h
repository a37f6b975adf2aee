#pragma once
// Build and vendor settings of the core library, read from the Info.plist installed beside
// it ("ravlo/RavloKit.Info.plist" in the library's folder) at every call.

#include "platform/values/PlistValue.h"

#include <QString>

class RVBundleSettings {
public:
    RVBundleSettings() = delete;

    // CFBundleVersion.
    static QString build();
    // CFBundleShortVersionString, "." and CFBundleVersion (1.2 and 345 give 1.2.345); the
    // short version alone without a build number; null when the short version is missing.
    static QString version();
    static QString buildType();
    static QString scoutProjectConfiguration();
    static QString scoutProjectCrashReport();
    static QString scoutProjectFeedback();
    static QString internetDiskHost();
    static QString internetDiskUserDomain();
    // False when the key is missing.
    static bool vendorAutoDetectNASDrives();

    // Where the library's Info.plist is looked for: the environment variable
    // RAVLO_KIT_INFO_PLIST when set, else "ravlo/RavloKit.Info.plist" beside the loaded
    // library, else the installed one.
    static QString infoPlistPath();
    // The library's info dictionary; an empty dictionary (and `error` set) when it cannot
    // be read.
    static RVDictionary infoDictionary(QString *error = nullptr);
};
