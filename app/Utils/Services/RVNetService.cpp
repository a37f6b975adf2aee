/*
 * Matches a service found on the network with this machine's mounts, and decodes the TXT entries
 * that tell whether it is one of the maker's drives. Matching is by text alone: no name is looked
 * up, so a share mounted under another alias is not found. Building and choosing volume
 * dictionaries is left to RVAttachableHardDrive.
 */
#include "app/Utils/Services/RVNetService.h"

#include "app/Utils/Services/RVAttachableHardDrive.h"
#include "platform/mounts/RVMountTable.h"

#include <QSet>
#include <QStringDecoder>

namespace {

QString bareHost(QString host)
{
    host = host.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

void RVNetService::discoverVolumes()
{
    discoverVolumes(RVMountTable::read());
}

void RVNetService::discoverVolumes(const QList<RVVolumeInfo> &table)
{
    // The old result goes first, so a service with neither address nor host ends with an empty
    // list. The host "NAS.local." gives the names nas.local and nas, compared in lower case
    // without the final dot.
    mountedVolumes.clear();
    QSet<QString> names;
    if (!address.isEmpty())
        names.insert(bareHost(address));
    if (!host.isEmpty()) {
        const QString full = bareHost(host);
        names.insert(full);
        // A share mounted by the short name of a ".local" host is the same server.
        if (full.endsWith(QLatin1String(".local")))
            names.insert(full.chopped(6));
    }
    if (names.isEmpty())
        return;
    QSet<QString> seen;
    for (const RVVolumeInfo &volume : table) {
        if (!volume.isNetwork() || seen.contains(volume.mountPoint))
            continue;
        if (!names.contains(bareHost(volume.networkHost())))
            continue;
        seen.insert(volume.mountPoint);
        mountedVolumes.append(RVAttachableHardDrive::volumeDictionary(volume.mountPoint, volume.isReadOnly()));
    }
}

RVDictionary RVNetService::volumeWithMaximumFreeSpace() const
{
    return RVAttachableHardDrive::maxFreeSpaceVolume(mountedVolumes);
}

QHash<QString, QString> RVNetService::decodeTxtRecords(const QList<QByteArray> &entries)
{
    QHash<QString, QString> records;
    for (const QByteArray &raw : entries) {
        if (records.size() >= 64)
            break;
        const QByteArray entry = raw.left(255); // a TXT string is at most 255 bytes
        // Only the first '=' splits: "path=/a=b" gives the key path and the value /a=b, while "=x"
        // has an empty key and is skipped.
        const qsizetype eq = entry.indexOf('=');
        // New decoders for each entry, so a character cut short in one does not spill into the
        // next.
        QStringDecoder keyDecoder(QStringDecoder::Utf8);
        QStringDecoder valueDecoder(QStringDecoder::Utf8);
        const QString key = QString(keyDecoder.decode(eq < 0 ? entry : entry.left(eq)));
        if (key.isEmpty() || records.contains(key))
            continue; // the first of a repeated key counts
        records.insert(key, eq < 0 ? QString() : QString(valueDecoder.decode(entry.mid(eq + 1))));
    }
    return records;
}

bool RVKXNASDrive::isValidService() const
{
    // Keys and value are matched with their case; DeviceModel has to be there but may be empty.
    return txtRecords.contains(QStringLiteral("Vendor")) && txtRecords.contains(QStringLiteral("DeviceModel"))
        && txtRecords.value(QStringLiteral("Vendor")) == QLatin1String("HLV");
}
