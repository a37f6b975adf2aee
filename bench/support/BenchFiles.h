#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Small file and waiting helpers the benchmarks share.
namespace BenchFiles {

// Writes the whole of data to path, replacing what was there.
bool writeFile(const QString &path, const QByteArray &data);
// The whole file, or nothing when it cannot be read.
QByteArray readAll(const QString &path);
// Checks condition every stepMs until it holds (true) or timeoutMs have passed (false).
bool poll(const std::function<bool()> &condition, int timeoutMs, int stepMs);

} // namespace BenchFiles
