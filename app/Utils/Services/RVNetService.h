#pragma once
// One service resolved on the local network, and the network drive of the drive maker that a
// service may be.

#include "platform/mounts/RVVolumeInfo.h"
#include "platform/values/PlistValue.h"

#include <QHash>
#include <QList>
#include <QString>

class RVNetService {
public:
    virtual ~RVNetService() = default;

    QString name;
    QString address;  // dotted IPv4 address
    QString host;     // the host name the service announced ("nas.local")
    QString port;
    QHash<QString, QString> txtRecords;
    RVArray mountedVolumes;

    virtual bool isValidService() const { return true; }
    // The volumes of this machine's network mounts whose server is this service's address or
    // host name.
    void discoverVolumes();
    void discoverVolumes(const QList<RVVolumeInfo> &table);
    RVDictionary volumeWithMaximumFreeSpace() const;

    // TXT record entries ("key=value" byte strings) as text: a value that is not UTF-8 is
    // decoded with replacement, an entry without "=" has an empty value, keys are kept as the
    // first "=" leaves them; over-long entries are cut and at most 64 entries are kept.
    static QHash<QString, QString> decodeTxtRecords(const QList<QByteArray> &entries);
};

class RVKXNASDrive : public RVNetService {
public:
    // The drive maker's drives announce "Vendor" = "HLV" and a "DeviceModel".
    bool isValidService() const override;
};
