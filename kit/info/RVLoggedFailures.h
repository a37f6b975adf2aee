#pragma once
// Work whose failure its caller only logs before going on (a settings file that could not be
// read, a password the key store refused): run it here instead of writing the same two catch
// blocks around it again.
//     if (!RVLoggedFailures::run([&] { stored->load(files, folder); }))
//         return;
// A named failure and a standard exception are logged as RVLOG_CAUGHT logs them, at the line of
// the call; anything else thrown passes on, as it would through those two catch blocks.

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"

#include <exception>
#include <utility>

class RVLoggedFailures {
public:
    // True when `work` ran through, false when it raised (and the failure was logged).
    template <typename Work>
    static bool run(Work &&work, int line = __builtin_LINE(), const char *file = __builtin_FILE(),
                    const char *function = __builtin_FUNCTION())
    {
        try {
            std::forward<Work>(work)();
            return true;
        } catch (const RVException &e) {
            log(line, file, function, RVCaughtException::text(e));
        } catch (const std::exception &e) {
            log(line, file, function, RVCaughtException::text(e));
        }
        return false;
    }

private:
    static void log(int line, const char *file, const char *function, const QString &text)
    {
        RVLogger &logger = RVLoggerCfg::getLogger();
        if (logger.isEnabled(RVLogger::Error))
            logger.lineNumber(line, file, function, RVLogger::Error, text);
    }
};
