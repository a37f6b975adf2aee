#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Small file and waiting helpers the benchmarks share.
namespace BenchFiles {

// Writes the whole of data to path, replacing what was there.
bool writeFile(const QString &path, const QByteArray &data);
// The whole file, or nothing when it cannot be read.
QByteArray readAll(const QString &path);
// Checks condition every stepMs until it holds (true) or timeoutMs have passed (false).
bool poll(const std::function<bool()> &condition, int timeoutMs, int stepMs);

// A tree of `count` files holding about `bytes` in all, as a user's documents look: folders
// nested up to three deep, names plain, accented, with emoji, and of 200 and 255 bytes; most
// files small, one in fifty of 8 MB. Answers the files' paths relative to `root` (empty on
// failure); with `owner` set, everything is given to that uid and gid.
QStringList writeMixedTree(const QString &root, int count, qint64 bytes, int ownerUid = -1, int ownerGid = -1);

} // namespace BenchFiles
