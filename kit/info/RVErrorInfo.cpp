/*
 * Carries one error as a message template with "%@" placeholders, its arguments, a path and a
 * time. The template and arguments are what gets stored and sent; the readable text is put
 * together on first request and cached under a lock. Every method that replaces the template or
 * arguments must also clear that cache, or expandedMessage would go on answering the old text.
 */
#include "kit/info/RVErrorInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"

namespace {

const QString kPlaceholder = QStringLiteral("%@");

// No argument list gives an invalid variant and an empty list gives an empty array, so the two
// stay distinct.
QVariant argsToValue(const std::optional<QStringList> &args)
{
    if (!args)
        return QVariant();
    RVArray list;
    list.reserve(args->size());
    for (const QString &arg : *args)
        list.append(arg);
    return list;
}

// Anything but an array counts as no list; the items of an array are each converted to a string,
// keeping their positions.
std::optional<QStringList> argsFromValue(const QVariant &value)
{
    if (PlistValue::kindOf(value) != PlistValue::Kind::Array)
        return std::nullopt;
    QStringList args;
    for (const QVariant &item : PlistValue::toArray(value))
        args.append(PlistValue::toString(item));
    return args;
}

// Trailing slashes do not make a component; "/" stays "/".
QString trimmedPath(const QString &path)
{
    QString trimmed = path;
    // The size test stops at one character: "/a/b//" becomes "/a/b", and "///" becomes "/" instead
    // of an empty string.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

} // namespace

// A new record is stamped with the current time in UTC; rebuilding from a dictionary or archive
// replaces the stamp afterwards.
RVErrorInfo::RVErrorInfo()
    : m_timestamp(QDateTime::currentDateTimeUtc())
{
}

// Written out by hand because the lock cannot be copied. Only the source's lock is taken, since no
// other thread can know the new object yet, and it covers just the cached text.
RVErrorInfo::RVErrorInfo(const RVErrorInfo &other)
    : RVInfoObject(other)
    , m_timestamp(other.m_timestamp)
    , m_message(other.m_message)
    , m_args(other.m_args)
    , m_path(other.m_path)
{
    std::lock_guard lock(other.m_expandedLock);
    m_expanded = other.m_expanded;
}

RVErrorInfo &RVErrorInfo::operator=(const RVErrorInfo &other)
{
    if (this == &other)
        return *this;
    RVInfoObject::operator=(other);
    m_timestamp = other.m_timestamp;
    m_message = other.m_message;
    m_args = other.m_args;
    m_path = other.m_path;
    // The cached text passes through a local so that the two locks are held one after the other
    // and never together. Two threads running a = b and b = a therefore cannot block each other.
    std::optional<QString> expanded;
    {
        std::lock_guard lock(other.m_expandedLock);
        expanded = other.m_expanded;
    }
    std::lock_guard lock(m_expandedLock);
    m_expanded = std::move(expanded);
    return *this;
}

RVErrorInfo::~RVErrorInfo() = default;

// Keeps only as many arguments as the message has placeholders: "Copy %@ to %@" with a, b and c
// keeps a and b. With fewer arguments than placeholders all of them are kept. The path and time
// stay as they were.
void RVErrorInfo::initWithMessage_args(const QString &message, const QStringList &args)
{
    m_message = message;
    QStringList kept;
    qsizetype position = 0;
    qsizetype index = 0;
    while (index < args.size()) {
        const qsizetype found = message.indexOf(kPlaceholder, position);
        if (found < 0)
            break;
        kept.append(args.at(index++));
        position = found + kPlaceholder.size();
    }
    m_args = kept;
    std::lock_guard lock(m_expandedLock);
    m_expanded.reset();
}

std::shared_ptr<RVErrorInfo> RVErrorInfo::errorInfo()
{
    return std::make_shared<RVErrorInfo>();
}

std::shared_ptr<RVErrorInfo> RVErrorInfo::errorInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVErrorInfo>();
    info->initWithDictionary(dict);
    return info;
}

std::shared_ptr<RVErrorInfo> RVErrorInfo::errorInfoWithMessage_args(const QString &message, const QStringList &args)
{
    auto info = std::make_shared<RVErrorInfo>();
    info->initWithMessage_args(message, args);
    return info;
}

// A null path gives a null name. "/a/b/" gives "b", "/" gives itself, and a path without a slash
// is returned whole, because the search then answers -1 and the cut starts at 0.
QString RVErrorInfo::fileName() const
{
    if (m_path.isNull())
        return QString();
    const QString trimmed = trimmedPath(m_path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder part of the path: "/a/b/" gives "/a", while "/b" and "/" give "/". A bare name such
// as "b" gives an empty string that is not null, which sets it apart from a record without a path.
QString RVErrorInfo::filePath() const
{
    if (m_path.isNull())
        return QString();
    const QString trimmed = trimmedPath(m_path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("");
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString RVErrorInfo::expandedMessage() const
{
    // Held for the whole expansion, so concurrent callers build the text once and the later ones
    // get the cached result.
    std::lock_guard lock(m_expandedLock);
    if (m_expanded)
        return *m_expanded;

    // Starts as an empty but not null string, so an empty message still expands to a non-null
    // text.
    QString text(QLatin1String(""));
    qsizetype position = 0;
    qsizetype index = 0;
    for (;;) {
        // The search runs over the template and not the growing text, so a "%@" inside an argument
        // is inserted as it is and never expanded.
        const qsizetype found = m_message.indexOf(kPlaceholder, position);
        if (found < 0)
            break;
        text.append(QStringView(m_message).mid(position, found - position));
        // A placeholder without an argument simply disappears: "Copy %@ to %@" with only a gives
        // "Copy a to ".
        if (m_args && index < m_args->size())
            text.append(m_args->at(index));
        ++index;
        position = found + kPlaceholder.size();
    }
    // Adds what follows the last placeholder, or the whole message when there was none.
    if (position < m_message.size())
        text.append(QStringView(m_message).mid(position));
    m_expanded = text;
    return text;
}

void RVErrorInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_timestamp = PlistValue::toDate(dict.value(ERRORINFO_TIMESTAMP));
    m_message = PlistValue::toString(dict.value(ERRORINFO_MESSAGE));
    m_args = argsFromValue(dict.value(ERRORINFO_ARGS));
    m_path = PlistValue::toString(dict.value(ERRORINFO_PATH));
    std::lock_guard lock(m_expandedLock);
    m_expanded.reset();
}

RVDictionary RVErrorInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    // Leaves the key out for an absent value, so a missing argument list is missing again after
    // initWithDictionary.
    const auto put = [&dict](const char *key, const QVariant &value) {
        if (!PlistValue::isAbsent(value))
            dict.insert(QString::fromLatin1(key), value);
    };
    put(ERRORINFO_TIMESTAMP, PlistValue::fromDate(m_timestamp));
    put(ERRORINFO_MESSAGE, PlistValue::fromString(m_message));
    put(ERRORINFO_ARGS, argsToValue(m_args));
    put(ERRORINFO_PATH, PlistValue::fromString(m_path));
    return dict;
}

std::shared_ptr<RVInfoObject> RVErrorInfo::copy() const
{
    // Starts from a new record rather than the copy constructor, so base class values are not
    // carried over and the expanded text is built again on demand. The time stamp set by the
    // constructor is replaced by the source's.
    auto record = std::make_shared<RVErrorInfo>();
    record->m_timestamp = m_timestamp;
    record->m_message = m_message;
    record->m_args = m_args;
    record->m_path = m_path;
    return record;
}

void RVErrorInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    // The four values are read in the order encodeWithCoder writes them, as a sequential archive
    // requires.
    m_timestamp = PlistValue::toDate(NSCatCoder::decodeSafeObject(coder, ERRORINFO_TIMESTAMP));
    m_message = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, ERRORINFO_MESSAGE));
    m_args = argsFromValue(NSCatCoder::decodeSafeObject(coder, ERRORINFO_ARGS));
    m_path = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, ERRORINFO_PATH));
    std::lock_guard lock(m_expandedLock);
    m_expanded.reset();
}

void RVErrorInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    // All four are handed over even when absent, unlike in toDictionary, so that positions hold in
    // a sequential archive.
    NSCatCoder::encode(coder, PlistValue::fromDate(m_timestamp), ERRORINFO_TIMESTAMP);
    NSCatCoder::encode(coder, PlistValue::fromString(m_message), ERRORINFO_MESSAGE);
    NSCatCoder::encode(coder, argsToValue(m_args), ERRORINFO_ARGS);
    NSCatCoder::encode(coder, PlistValue::fromString(m_path), ERRORINFO_PATH);
}
