#pragma once
// Proves that a folder can be written and read: creates a probe file of a new name
// (".RavloTmp.<random>", created exclusively, never through a link), writes a few bytes,
// reads them back and removes the probe, and only the probe it created. A file or link named
// like a probe that was there before is never opened, changed or removed.

#include <QString>

class RVWriteProbe {
public:
    enum class Result { Ok, CannotWrite, CannotRead };

    struct Outcome {
        Result result = Result::CannotWrite;
        int error = 0;               // errno of the failed step
        QString probePath;           // the probe created; empty when none was
        bool removed = false;        // the probe was removed again
        int removeError = 0;         // errno when it could not be
    };

    static Outcome run(const QString &folder);

    // Prefix of every probe's name.
    static constexpr const char *kProbePrefix = ".RavloTmp";
};
