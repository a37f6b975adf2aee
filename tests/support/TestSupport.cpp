#include "tests/support/TestSupport.h"

#include <QDir>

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

} // namespace TestSupport
