/*
 * Reduces a saved mode to its permission bits, then drops set-id bits, first by account and then
 * by group.
 */
#include "daemon/restore/RVRestoredMode.h"

#include <sys/stat.h>

namespace RVRestoredMode {

mode_t mode(mode_t saved, std::optional<uid_t> savedUID, std::optional<gid_t> savedGID, const Context &context)
{
    // The mask cuts off the file type: 0104755 becomes 04755.
    mode_t result = saved & 07777;
    const bool ownersOwn = context.planOwner && *context.planOwner == context.receivingUID
                           && context.requester == context.receivingUID && context.receivingUID != 0 && savedUID
                           && *savedUID == context.receivingUID;
    if (!ownersOwn)
        return result & ~mode_t(S_ISUID | S_ISGID);
    // A group mismatch costs only set-group-id: 06755 becomes 04755.
    if (!savedGID || *savedGID != context.receivingGID)
        result &= ~mode_t(S_ISGID);
    return result;
}

} // namespace RVRestoredMode
