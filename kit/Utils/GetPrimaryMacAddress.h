#pragma once
// The hardware address of the machine's primary Ethernet interface.

#include <QString>

// Fills the caller's 6-byte buffer with the address; nonzero on success, 0 when there is
// no such interface (the buffer is then left unchanged).
int GetPrimaryMacAddress(unsigned char *buffer);

// The same, looking at the interfaces listed in `netClassFolder` (normally
// "/sys/class/net"): the first interface by name, other than loopback, of Ethernet type
// (type 1) with a non-zero address, preferring one backed by a device.
int GetPrimaryMacAddressIn(const QString &netClassFolder, unsigned char *buffer);
