/*
 * Both the std::exception and the unknown case end in the three-string text(), which alone sets
 * the wording.
 */
#include "platform/logging/RVCaughtException.h"

QString RVCaughtException::caught()
{
    return QStringLiteral("Exception caught.");
}

QString RVCaughtException::text(const QString &context, const QString &name, const QString &reason)
{
    // One arg() call fills the three places at once, so a "%2" inside the context stays plain
    // text.
    return QStringLiteral("%1 Exception name:%2 reason:%3").arg(context, name, reason);
}

QString RVCaughtException::text(const QString &context, const std::exception &e)
{
    return text(context, QStringLiteral("std::exception"), QString::fromUtf8(e.what()));
}

QString RVCaughtException::unknownText(const QString &context)
{
    return text(context, QStringLiteral("unknown"), QString());
}
