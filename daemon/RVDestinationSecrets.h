#pragma once
// Account passwords and tokens of a plan's destination (FTP, WebDAV and photo-service
// passwords, photo-service tokens) kept out of the master database: they go into the daemon's
// password store, one item per plan, and the plan row's device settings keep only a reference
// to it ("sealedCredentials"). Rows written by older versions carry them in the clear; they
// are read as they are and moved into the store by the next write of the row.

#include "platform/values/PlistValue.h"

#include <QString>

class RVDestinationSecrets {
public:
    // The entry of the device settings that names the store item.
    static constexpr char ReferenceKey[] = "sealedCredentials";

    // The settings to write into the master database: without any secret, with the reference
    // when there were some. The secrets go into the store (only when they changed since the
    // last store or fetch). False when the store could not take them (logged): the settings
    // then keep them as they were, so that nothing is lost, until a later write seals them.
    static bool sealed(const QString &planId, const RVDictionary &deviceSettings, RVDictionary *stored);
    // The settings a plan works with: the secrets of the store item put back. *clear tells
    // whether the row still held secrets in the clear (to be written again).
    static RVDictionary unsealed(const QString &planId, const RVDictionary &stored, bool *clear = nullptr);
    // Whether settings hold any secret in the clear.
    static bool holdsSecrets(const RVDictionary &deviceSettings);
    // Drops a removed plan's item (logged on failure).
    static void remove(const QString &planId);
    // "RavloStashwellDestination.<plan id>"; never a plan password's service name.
    static QString serviceName(const QString &planId);
};
