#pragma once
// The core library's version and build number, read once per process from its Info.plist.

#include <QString>

class RVVersioningUtils {
public:
    // The one instance, made on first use; null when the Info.plist cannot be read (the
    // error is logged and the next call tries again).
    static RVVersioningUtils *sharedInstance();

    // CFBundleShortVersionString and CFBundleVersion; null when absent.
    const QString &version() const { return m_version; }
    const QString &buildNumber() const { return m_buildNumber; }

    RVVersioningUtils(const RVVersioningUtils &) = delete;
    RVVersioningUtils &operator=(const RVVersioningUtils &) = delete;

private:
    RVVersioningUtils(const QString &version, const QString &buildNumber);

    const QString m_version;
    const QString m_buildNumber;
};
