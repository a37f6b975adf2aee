#pragma once
// The kinds of change a file-system event source reports; the same bits as the watcher
// plug-ins' event filters.

#include <QtGlobal>

namespace RVFSChangeBits {

inline constexpr quint32 FileCreated = 0x1;
inline constexpr quint32 DirectoryCreated = 0x2;
inline constexpr quint32 Deleted = 0x4;
inline constexpr quint32 Renamed = 0x8;
inline constexpr quint32 OwnerChanged = 0x10;
inline constexpr quint32 FinderInfoChanged = 0x20;
inline constexpr quint32 Exchanged = 0x40;
inline constexpr quint32 ContentModified = 0x80;
inline constexpr quint32 StatusChanged = 0x100;
// An attribute change: owner, mode and extended attributes cannot be told apart.
inline constexpr quint32 AttributesChanged = OwnerChanged | FinderInfoChanged | StatusChanged;
inline constexpr quint32 All = 0x1FF;

} // namespace RVFSChangeBits
