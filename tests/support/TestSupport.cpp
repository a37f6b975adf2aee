#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace TestSupport {

TemporaryFolder::TemporaryFolder()
{
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/ravlo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = QString::fromLocal8Bit(pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    QDir(m_path).removeRecursively();
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(RAVLO_FIXTURES_DIR "/") + relative;
}

bool runningAsRoot() { return geteuid() == 0; }

int descriptorsOpenBelow(const QString &path)
{
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        if (target == path || target.startsWith(prefix))
            ++count;
    }
    return count;
}

} // namespace TestSupport
