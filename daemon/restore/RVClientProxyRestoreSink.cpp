/*
 * Passes packed payloads on to the client proxy: a requester with an empty connection gets no
 * direct answer, while the owner notice hands that connection along.
 */
#include "daemon/restore/RVClientProxyRestoreSink.h"

#include "daemon/server/RVClientProxy.h"

void RVClientProxyRestoreSink::sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload)
{
    if (!requester.connection.isEmpty())
        m_proxy.sendNotificationToConnection(payload, requester.connection);
}

void RVClientProxyRestoreSink::sendToOwner(uid_t owner, const RVRestoreRequester &requester, const RVDictionary &payload)
{
    m_proxy.sendNotificationToOwner(payload, owner, requester.connection);
}
