#pragma once
// A change of the mount table: a volume appeared, disappeared, or moved to another mount
// point (a move of the mount, or the same file system unmounted and mounted elsewhere
// between two looks at the table).

#include "platform/mounts/RVVolumeInfo.h"

struct RVMountEvent {
    enum class Type { Appeared, Disappeared, Moved };
    Type type = Type::Appeared;
    RVVolumeInfo volume;     // the volume as it is now (as it was, for Disappeared)
    RVVolumeInfo previous;   // Moved: the volume before the move
};

Q_DECLARE_METATYPE(RVMountEvent)
