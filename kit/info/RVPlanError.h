#pragma once
// The plan error bits: what keeps a plan from backing up, or what its owner must be told, as
// its properties carry it ("BackupPlanErrors", an unsigned 32-bit set). The daemon sets them
// (its destination connection monitor, RVDeviceConnection, most of them; a device plug-in
// answers the connection bits through RVGenericDevice::connectionErrors), and the
// application, the agent and ravloctl's users read them. The values go over the bus and into
// the logs: a bit never changes its meaning.

#include <cstdint>

namespace RVPlanError {

enum Bit : std::uint32_t {
    NoSpaceLeft = 0x01,       // the destination is full
    NoRights = 0x02,          // the plan's owner may not write in the plan folder
    BackupFolderMoved = 0x04, // the plan folder is gone from the destination, or a stranger stands at its name
    TooManyFailures = 0x08,   // too many transfers failed in a row
    PasswordNotLoaded = 0x10, // the destination's password could not be read from the password store
    PasswordNotStored = 0x20, // ... or not written there
    WriteFailed = 0x40,       // the destination's disk did not make a batch durable (it refuses writes, I/O errors)
    // Why a remote destination cannot be connected; cleared once it is (kConnectionErrors).
    ServerUnreachable = 0x80,
    TooManyClients = 0x100,
    OperationTimeout = 0x200,
    LoginRefused = 0x400,
    // The plan's own, beside the destination's.
    CatalogDamaged = 0x800,     // the catalog was found missing or damaged at start and is being rebuilt
    SettingsRecovered = 0x1000, // the daemon's plan settings came back from their last copy (told until it stops)
    UntrustedCertificate = 0x2000, // a connection bit: the server's certificate is not trusted
    WrongPassword = 0x4000,     // a secure plan's password does not open the backup in its folder
    TransfersFailed = 0x8000,   // files whose last transfer failed and that no later one stored yet
};

// The bits a device answers as the reasons it cannot be connected.
inline constexpr std::uint32_t kConnectionErrors =
    ServerUnreachable | TooManyClients | OperationTimeout | LoginRefused | UntrustedCertificate;

} // namespace RVPlanError
