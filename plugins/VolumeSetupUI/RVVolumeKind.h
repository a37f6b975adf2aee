#pragma once
// What sets the three volume set-up plug-ins apart: which volumes they accept and the texts
// of their logs and alerts.

#include <QString>

struct RVVolumeKind {
    enum Kind { NetworkShare, ExternalDisk, InternalDisk };

    Kind kind = NetworkShare;
    bool hasHostAndProtocol = false;       // settings keys "host" and "protocolType"
    bool hasDefaultLocation = false;       // "~/Ravlo Backups"
    const char *invalidVersionsLog = "";   // with the number
    const char *writeFailedLog = "";       // errno, text
    const char *readFailedLog = "";
    const char *cannotBeWritten = "";      // alert text keys
    const char *cannotBeRead = "";
    const char *wrongVolumeLog = "";       // with the folder; null for the network kind
    const char *wrongVolume = "";          // alert text key

    static const RVVolumeKind &networkShare();
    static const RVVolumeKind &externalDisk();
    static const RVVolumeKind &internalDisk();
};
