#pragma once
// Applies an AppleDouble side file that came from a destination to a local file: its resource
// fork first, then its Finder information. The side file is untrusted: it is checked whole
// before anything is changed, and the metadata goes to the descriptor the caller opened (never
// through a path that a link could redirect).

#include <QByteArray>

class RVAppleDoubleDecoder {
public:
    // Raises "AppleDouble Exception" when the side file is damaged or the metadata cannot be
    // set; a damaged side file changes nothing.
    static void decodeForTargetFile(const QByteArray &sideFile, int fd);
};
