#pragma once
// Where the restore engine's answers go: to the client that asked; the end of a restore also
// to the plan owner's other clients.

#include "daemon/restore/RVRestoreRequester.h"
#include "platform/values/PlistValue.h"

class RVRestoreClientSink {
public:
    virtual ~RVRestoreClientSink() = default;
    // `payload` is a client event made by one of RVClientProxy's packers.
    virtual void sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload) = 0;
    // To the other connections of the plan's owner (and root's): a tray agent hears that a
    // restore another program asked for has ended.
    virtual void sendToOwner(uid_t owner, const RVRestoreRequester &requester, const RVDictionary &payload)
    {
        (void)owner;
        (void)requester;
        (void)payload;
    }
};
