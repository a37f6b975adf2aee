#pragma once
// Sends the restore engine's answers through the daemon's client proxy, to the requesting
// connection only; the end of a restore also to the plan owner's other connections.

#include "daemon/restore/RVRestoreClientSink.h"

class RVClientProxy;

class RVClientProxyRestoreSink : public RVRestoreClientSink {
public:
    explicit RVClientProxyRestoreSink(RVClientProxy &proxy) : m_proxy(proxy) {}
    void sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload) override;
    void sendToOwner(uid_t owner, const RVRestoreRequester &requester, const RVDictionary &payload) override;

private:
    RVClientProxy &m_proxy;
};
