/*
 * Writes and reads whole files, waits for a condition, and builds a generated tree of documents.
 * In the tree each path follows from the file's index alone, so the same count gives the same
 * names on every run, while sizes and contents come from the global random generator and differ.
 * The first file that cannot be written or handed over ends the build with an empty list. Folders
 * change owner only after all files are in place.
 */
#include "bench/support/BenchFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <unistd.h>

namespace BenchFiles {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(data) == data.size();
    f.close();
    return ok;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

// A name of exactly `bytes` UTF-8 bytes ending in `tail`.
QString nameOfBytes(int bytes, const QString &tail)
{
    // Counted in bytes because Linux limits names by bytes, commonly to 255. The tail "-0005.bin"
    // takes 9, which leaves 246 for the filler.
    const int fill = bytes - int(tail.toUtf8().size());
    return QString(std::max(fill, 1), QLatin1Char('n')) + tail;
}

QString fileName(int i)
{
    // Numbers from 10000 on are simply longer, so names stay distinct.
    const QString number = QString::number(i).rightJustified(4, QLatin1Char('0'));
    switch (i % 10) {
    case 1:
        return QStringLiteral("café résumé %1.txt").arg(number);
    case 2:
        return QStringLiteral("\U0001F4F7 photo %1 \U0001F305.jpg").arg(number);
    case 3:
        return QStringLiteral("Ñandú señal %1.doc").arg(number);
    case 4:
        return nameOfBytes(200, QStringLiteral("-%1.bin").arg(number));
    case 5:
        return nameOfBytes(255, QStringLiteral("-%1.bin").arg(number));
    default:
        return QStringLiteral("file %1.dat").arg(number);
    }
}

QString folderName(int i)
{
    static const QStringList names{QStringLiteral("Documents"), QStringLiteral("Été 2024"), QStringLiteral("\U0001F3B5 Music"),
                                   QStringLiteral("Projects/ravlo/src"), QStringLiteral("Photos/2023/Año nuevo"),
                                   QStringLiteral("Notes"), QStringLiteral("Archive/old"), QStringLiteral("Mail/Inbox")};
    // The names repeat with a rising part number: folder 9 is the second name with "/part 1".
    return names.at(i % names.size()) + QStringLiteral("/part %1").arg(i / names.size());
}

bool chownTo(const QString &path, int uid, int gid)
{
    // A negative uid leaves the owner alone and counts as success.
    return uid < 0 || ::chown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(gid)) == 0;
}

} // namespace

QStringList writeMixedTree(const QString &root, int count, qint64 bytes, int ownerUid, int ownerGid)
{
    constexpr qint64 kLarge = 8 * 1024 * 1024;
    const int large = count / 50;
    // For 10,000 files and 2 GiB, 200 large files take 1,600 MiB and the other 9,800 average
    // 47,934 bytes. The lower bound of count keeps that average at 1 or more.
    const qint64 rest = std::max<qint64>(bytes - large * kLarge, count);
    const qint64 smallAverage = rest / std::max(count - large, 1);
    QStringList paths;
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        const QString relative = folderName(i / 100) + QLatin1Char('/') + fileName(i);
        const QString path = root + QLatin1Char('/') + relative;
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder))
            return {};
        // Small sizes run from 1 to twice the average. Indexes such as 25 and 75 end in 5, so the
        // large files are also the ones with 255-byte names.
        const qint64 size = i % 50 == 25 ? kLarge : 1 + QRandomGenerator::global()->bounded(2 * smallAverage);
        data.resize(size);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        if (!writeFile(path, data) || !chownTo(path, ownerUid, ownerGid))
            return {};
        paths.append(relative);
    }
    // Folders, from the deepest up to the root.
    if (ownerUid >= 0) {
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            chownTo(it.next(), ownerUid, ownerGid);
        // The iterator does not return the root itself.
        chownTo(root, ownerUid, ownerGid);
    }
    return paths;
}

bool poll(const std::function<bool()> &condition, int timeoutMs, int stepMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // Tested after the condition, so even a time-out of 0 checks once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(stepMs);
    }
    return true;
}

} // namespace BenchFiles
