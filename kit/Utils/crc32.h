#pragma once
// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected polynomial 0xEDB88320) in the running form:
// pass 0 to start, or a previous result to continue over further bytes.

#include <cstdint>

// A length of 0 or less returns `crc` unchanged.
std::uint32_t crc_32(std::uint32_t crc, const unsigned char *bytes, std::int32_t length);
