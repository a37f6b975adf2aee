#pragma once
// Where the restore engine's answers go: to the client that asked, and nobody else.

#include "daemon/restore/RVRestoreRequester.h"
#include "platform/values/PlistValue.h"

class RVRestoreClientSink {
public:
    virtual ~RVRestoreClientSink() = default;
    // `payload` is a client event made by one of RVClientProxy's packers.
    virtual void sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload) = 0;
};
