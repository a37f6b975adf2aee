/*
 * Walks the arguments of a call recursively and stops at the first broken limit, whose message
 * travels back up unchanged. Size limits apply to each value alone, while one tally collects the
 * count and bytes of the whole call. A separate check covers names that have to be a single path
 * component.
 */
#include "daemon/server/RVArgumentLimits.h"

namespace {

struct Tally {
    qsizetype count = 0;
    qsizetype bytes = 0;
};

QString measure(const QVariant &value, int depth, Tally &tally)
{
    using namespace RVArgumentLimits;
    // Containers count as values themselves, so a list of three numbers adds four; dictionary keys
    // are not counted.
    if (++tally.count > kMaxTotalCount)
        return QStringLiteral("a call may hold at most %1 values").arg(kMaxTotalCount);
    // An argument itself is at depth 0, so a value at depth 24 still passes and one at 25 is
    // refused.
    if (depth > kMaxDepth)
        return QStringLiteral("values may be nested at most %1 deep").arg(kMaxDepth);
    switch (PlistValue::kindOf(value)) {
    case PlistValue::Kind::String: {
        const qsizetype length = value.toString().size();
        if (length > kMaxStringLength)
            return QStringLiteral("a text may hold at most %1 characters").arg(kMaxStringLength);
        // A QString holds two bytes per character, so 1024 texts of the full 16384 characters
        // reach the 32 MiB total exactly and still pass.
        tally.bytes += length * 2;
        break;
    }
    case PlistValue::Kind::Data: {
        const qsizetype length = value.toByteArray().size();
        if (length > kMaxDataLength)
            return QStringLiteral("a data value may hold at most %1 bytes").arg(kMaxDataLength);
        tally.bytes += length;
        break;
    }
    case PlistValue::Kind::Array: {
        const QVariantList list = value.toList();
        if (list.size() > kMaxContainerCount)
            return QStringLiteral("a list may hold at most %1 entries").arg(kMaxContainerCount);
        for (const QVariant &entry : list) {
            const QString problem = measure(entry, depth + 1, tally);
            if (!problem.isEmpty())
                return problem;
        }
        break;
    }
    case PlistValue::Kind::Dictionary: {
        const QVariantMap map = value.toMap();
        if (map.size() > kMaxContainerCount)
            return QStringLiteral("a dictionary may hold at most %1 entries").arg(kMaxContainerCount);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().size() > kMaxStringLength)
                return QStringLiteral("a key may hold at most %1 characters").arg(kMaxStringLength);
            tally.bytes += it.key().size() * 2;
            const QString problem = measure(it.value(), depth + 1, tally);
            if (!problem.isEmpty())
                return problem;
        }
        break;
    }
    default:
        break;
    }
    // Tested after every value, nested ones included, so the walk ends soon after the total is
    // passed.
    if (tally.bytes > kMaxTotalBytes)
        return QStringLiteral("a call may carry at most %1 bytes").arg(kMaxTotalBytes);
    return QString();
}

} // namespace

namespace RVArgumentLimits {

QString check(const QVariantList &arguments)
{
    // One tally serves all the arguments, so spreading data over several of them gains no room.
    Tally tally;
    for (const QVariant &argument : arguments) {
        const QString problem = measure(argument, 0, tally);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString checkComponent(const QString &name, qsizetype maxBytes, const QString &what)
{
    if (name.isEmpty())
        return QStringLiteral("%1 must not be empty").arg(what);
    // The test for a leading dot also rules out "." and "..".
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name.startsWith(QLatin1Char('.')))
        return QStringLiteral("%1 must be a single name, without \"/\" and not beginning with \".\"").arg(what);
    // Measured in UTF-8, not characters: "é" takes two bytes, so 128 bytes hold 64 of them.
    if (name.toUtf8().size() > maxBytes)
        return QStringLiteral("%1 may be at most %2 bytes long").arg(what).arg(maxBytes);
    return QString();
}

} // namespace RVArgumentLimits
