#pragma once
// Sends the restore engine's answers through the daemon's client proxy, to the requesting
// connection only.

#include "daemon/restore/RVRestoreClientSink.h"

class RVClientProxy;

class RVClientProxyRestoreSink : public RVRestoreClientSink {
public:
    explicit RVClientProxyRestoreSink(RVClientProxy &proxy) : m_proxy(proxy) {}
    void sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload) override;

private:
    RVClientProxy &m_proxy;
};
