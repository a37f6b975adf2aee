#include "daemon/restore/RVClientProxyRestoreSink.h"

#include "daemon/server/RVClientProxy.h"

void RVClientProxyRestoreSink::sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload)
{
    if (!requester.connection.isEmpty())
        m_proxy.sendNotificationToConnection(payload, requester.connection);
}
