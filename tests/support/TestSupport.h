#pragma once
// Helpers shared by the test programs.

#include <QString>

namespace TestSupport {

// A fresh private folder under the system's temporary folder, removed with its contents
// (whatever bytes their names hold) when the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    // One that lives as long as the process (plug-ins loaded from it stay loaded until the
    // end), never destroyed; its folder is removed when the process exits.
    static TemporaryFolder *forTheWholeRun();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};

// Path of a file below tests/fixtures.
QString fixturePath(const QString &relative);

// True when the tests run as root (some cases need mounts or drop privileges).
bool runningAsRoot();

// How many descriptors of this process are open on `path` or on something below it.
int descriptorsOpenBelow(const QString &path);

} // namespace TestSupport
