#pragma once
// The permission bits a restore gives what it puts back: every restore (a file, a version, a
// folder, a backup day, into another account, or straight from a destination) asks this one
// rule.
//
// What a restore knows of a file's mode and owner was read from the destination (its version
// list) or rebuilt from it: whoever controls the destination (its owner, an FTP server) can
// write anything there. So the set-user-id and set-group-id bits are kept only when the copy
// goes back to the very account and group it was saved with, that account is the plan's owner
// and the one who asked, and it is not root: a file a user could have made set-id herself
// stays so; no restore makes a program that runs as another account, or as root.

#include <optional>

#include <sys/types.h>

namespace RVRestoredMode {

struct Context {
    uid_t requester = 0;    // who asked for the restore
    uid_t receivingUID = 0; // the account the restored item is given to
    gid_t receivingGID = 0; // and its group
    // The owner of the plan, when it is one of the daemon's plans; none when the restore reads
    // straight from a destination (the plan's record then comes from the client).
    std::optional<uid_t> planOwner;
};

// `saved` less the set-id bits the context does not allow (the other permission bits as they
// are); `savedUID` and `savedGID` are the owner and group the item was saved with, when known.
mode_t mode(mode_t saved, std::optional<uid_t> savedUID, std::optional<gid_t> savedGID, const Context &context);

} // namespace RVRestoredMode
