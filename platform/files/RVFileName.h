#pragma once
// File names as texts and back, for every name Linux allows.
//
// A name is a string of bytes; most are UTF-8 and become the text they spell. Each byte that is
// not part of a valid UTF-8 sequence (0x80-0xFF) becomes the lone low surrogate U+DC80-U+DCFF
// instead, which valid UTF-8 can never produce; encoding turns those back into their bytes. So
// `encode(decode(bytes)) == bytes` for every name, and texts of valid UTF-8 names are exactly
// what QString::fromUtf8 gives. Texts holding such surrogates cannot travel as plain UTF-8
// (D-Bus, XML, JSON): those layers carry them in an escaped form of their own.
//
// Other lone surrogates (never made by decode) are written as their three-byte form, which
// decodes to escaped bytes: stable, though not the same text.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace RVFileName {

// Whether `bytes` is strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);
// Whether the text holds an escaped byte or any other lone surrogate.
bool hasEscapes(QStringView text);
QString decode(QByteArrayView bytes);
QByteArray encode(QStringView text);

} // namespace RVFileName
