#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"

// Defined here so that the type's identity lives in the library, shared by every plug-in.
RVFSWatcherPlanRoots::~RVFSWatcherPlanRoots() = default;
