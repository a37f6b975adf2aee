#pragma once
// The one line a caught failure is logged with:
//     "<context> Exception name:<name> reason:<reason>"
// where the context is usually "Exception caught.". Log it with the macros below, which keep
// the catching line, file and function in the log:
//     } catch (const RVException &e) {
//         RVLOG_CAUGHT(e);
//     } catch (const std::exception &e) {
//         RVLOG_CAUGHT(QStringLiteral("Exception caught while counting files."), e);
//     } catch (...) {
//         RVLOG_CAUGHT_UNKNOWN(RVCaughtException::caught());
//     }

#include "platform/logging/RVLogger.h"

#include <QString>

#include <concepts>
#include <exception>

// A named failure (the kit's exceptions): its name and its reason read as text.
template <typename E>
concept RVNamedFailure = requires(const E &e) {
    { e.name() } -> std::convertible_to<QString>;
    { e.reason() } -> std::convertible_to<QString>;
};

class RVCaughtException {
public:
    // "Exception caught.", the context of most catching code.
    static QString caught();

    static QString text(const QString &context, const QString &name, const QString &reason);
    // A standard exception is named "std::exception", its reason is what() (UTF-8).
    static QString text(const QString &context, const std::exception &e);
    template <RVNamedFailure E>
    static QString text(const QString &context, const E &e)
    {
        return text(context, QString(e.name()), QString(e.reason()));
    }
    // The same, with the context "Exception caught.".
    static QString text(const std::exception &e) { return text(caught(), e); }
    template <RVNamedFailure E>
    static QString text(const E &e)
    {
        return text(caught(), e);
    }
    // Anything else thrown: named "unknown", without a reason.
    static QString unknownText(const QString &context);
};

// RVLOG_CAUGHT(e), RVLOG_CAUGHT(context, e) or RVLOG_CAUGHT(context, name, reason).
#define RVLOG_CAUGHT(...) RVLOG_ERROR(RVCaughtException::text(__VA_ARGS__))
#define RVLOG_CAUGHT_UNKNOWN(context) RVLOG_ERROR(RVCaughtException::unknownText(context))
