#pragma once
// Moves a file's Mac metadata between the local file system and byte streams or memory.
// On this system the metadata lives in extended attributes of the file: the resource fork,
// the 32 bytes of Finder information and the Finder comment.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>

// Extended attributes that hold the Mac metadata of a file.
inline constexpr char kRVResourceForkAttributeName[] = "user.com.apple.ResourceFork";
inline constexpr char kRVFinderInfoAttributeName[] = "user.com.apple.FinderInfo";
inline constexpr char kRVFinderCommentAttributeName[] = "user.xdg.comment";

// Name of the exceptions raised by the stream operations below and by the side-file code.
inline constexpr char kAppleDoubleExceptionName[] = "AppleDouble Exception";

// Path component naming a file's resource fork in the old named-fork path convention.
inline constexpr char kMagicResourceForkName[] = "..namedfork/rsrc";

namespace RVAppleDoubleUtils {

// Chunk size of the stream copies.
inline constexpr uint32_t kChunkSize = 8192;

// `path` + "/..namedfork/rsrc"; null for a null path.
QString resourceForkMagicPath(const QString &path);

// Copies the whole resource fork of `path` (not following a final link) into `stream`.
// Raises kAppleDoubleExceptionName when the fork cannot be read, the stream refuses bytes or
// the number of bytes differs from `expectedSize`. A file without a fork has an empty one.
void readResourceFork(const QString &path, uint32_t expectedSize, QIODevice *stream);

// Reads exactly `size` bytes from `stream` and makes them the resource fork of `path`.
// Raises when the stream ends early or the file system refuses the fork.
void writeResourceFork(const QString &path, uint32_t size, QIODevice *stream);

// Size of the resource fork (low 32 bits); 0 when there is none or it cannot be read.
uint32_t resourceForkSize(const QString &path);

// Sets the bytes as the resource fork; true when all were written. False for missing
// arguments.
bool setResourceFork(const QByteArray &bytes, const QString &path);

// Sets the 32 bytes of Finder information; true when set.
bool setFinderInfo(const QByteArray &finderInfo, const QString &path);

// Dates are not carried this way: changes nothing, answers false.
bool setFinderDate(const QDateTime &date, const QString &path);

// Sets the Finder comment (UTF-8 text, kept as given); true when set.
bool setFinderComment(const QString &comment, const QString &path);

// Name of a side-file entry id, for diagnostics.
QString stringForEntryID(uint32_t entryId);

} // namespace RVAppleDoubleUtils
