/*
 * Builds the three constant descriptions that tell the controllers how a network share, an
 * external disk and an internal disk differ. Each accessor hands out a reference to its own
 * function-local static, made on the first call and kept until the program ends, so a controller
 * can hold the reference without owning anything. The initialisers are positional: a field added
 * to or moved within RVVolumeKind needs the same change in all three lists.
 */
#include "RVVolumeKind.h"

const RVVolumeKind &RVVolumeKind::networkShare()
{
    // The flags after the kind are hasHostAndProtocol, then hasDefaultLocation: a share carries
    // host and protocol settings but suggests no folder.
    static const RVVolumeKind kind = {
        NetworkShare, true, false, "Invalid number of versions (%1)",
        "Open failed with error %1 (%2) when checking write access for network share",
        "Open failed with error %1 (%2) when checking read access for network share",
        "The network share you have selected cannot be written. Please select another location or verify if the share is read only.",
        "The network share you have selected cannot be read. Please select another location or verify if the share is write only.",
        "Invalid destination selected",
        "The destination you have selected is not located on a network share. Please select another location."};
    return kind;
}

const RVVolumeKind &RVVolumeKind::externalDisk()
{
    // Both flags are false here. In the open-failed logs %1 takes the error number and %2 its
    // text, while the wrong-volume log takes the folder as %1.
    static const RVVolumeKind kind = {
        ExternalDisk, false, false, "Invalid number of versions (%1)",
        "Open failed with error %1 (%2) when checking write access for removable drive",
        "Open failed with error %1 (%2) when checking read access for removable drive",
        "The destination you have selected cannot be written. Please select another location or verify that the destination is not located on a read only media.",
        "The destination you have selected cannot be read. Please select another location or verify if the destination is not located on a write only media.",
        "Folder \"%1\" in not on the external bus.",
        "The destination you have selected is not located on an external hard disk. Please select another location."};
    return kind;
}

const RVVolumeKind &RVVolumeKind::internalDisk()
{
    // The one kind with hasDefaultLocation set, so a folder can be shown before the user chooses
    // one.
    static const RVVolumeKind kind = {
        InternalDisk, false, true, "Invalid number of version (%1)",
        "Open failed with error %1 (%2) when checking write access for network share",
        "Open failed with error %1 (%2) when checking read access for network share",
        "The folder you have selected cannot be written. Please select another location or verify if you have read rights on the folder or the folder is not located on a read only media.",
        "The folder you have selected cannot be read. Please select another location or verify if you have write rights on the folder.",
        "Folder \"%1\" in not on the internal bus.",
        "The destination you have selected is not located on an internal hard disk. Please select another location."};
    return kind;
}
