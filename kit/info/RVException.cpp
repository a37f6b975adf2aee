/*
 * Builds the named failures and the text that catching code reads from them. The raise functions
 * differ in how they obtain a reason and whether an error record goes along, and each ends by
 * throwing an object made by one of the two constructors. Both constructors compose the what()
 * text up front, so asking for it later allocates nothing and cannot throw.
 */
#include "kit/info/RVException.h"

namespace {

std::string whatText(const QString &name, const QString &reason)
{
    // Tests for null, not for empty: an empty reason still adds the separator and gives
    // "RVCopyFailedException: ".
    if (reason.isNull())
        return name.toStdString();
    return (name + QStringLiteral(": ") + reason).toStdString();
}

} // namespace

RVException::RVException(const QString &name, const QString &reason)
    : m_name(name)
    , m_reason(reason)
    , m_what(whatText(name, reason))
{
}

// Sets the user-information flag even for a null record, so hasUserInfo() is then true while
// userInfo() is empty; the constructor without a record leaves the flag false.
RVException::RVException(const QString &name, const QString &reason, std::shared_ptr<const RVErrorInfo> errorInfo)
    : m_name(name)
    , m_reason(reason)
    , m_hasUserInfo(true)
    , m_errorInfo(std::move(errorInfo))
    , m_what(whatText(name, reason))
{
}

RVException RVException::exceptionWithName(const QString &name, const QString &reason)
{
    return RVException(name, reason);
}

RVException RVException::exceptionWithName(const QString &name, const QString &reason,
                                           std::shared_ptr<const RVErrorInfo> errorInfo)
{
    return RVException(name, reason, std::move(errorInfo));
}

void RVException::raise(const QString &name, const QString &reason)
{
    throw RVException(name, reason);
}

void RVException::raise_format(const QString &name, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    QString reason;
    if (format)
        reason = QString::vasprintf(format, arguments);
    // The list has to be ended before the throw, because nothing after the throw runs.
    va_end(arguments);
    throw RVException(name, reason);
}

void RVException::raise_format_arguments(const QString &name, const char *format, va_list arguments)
{
    QString reason;
    if (format) {
        // Formatting consumes the copy, so the caller's list stays usable and remains the caller's
        // to end.
        va_list copy;
        va_copy(copy, arguments);
        reason = QString::vasprintf(format, copy);
        va_end(copy);
    }
    throw RVException(name, reason);
}

void RVException::raise_errInfo(const QString &name, std::shared_ptr<const RVErrorInfo> errInfo)
{
    raise_errInfo_reason(name, std::move(errInfo), QString());
}

void RVException::raise_errInfo_reason(const QString &name, std::shared_ptr<const RVErrorInfo> errInfo,
                                       const QString &reason)
{
    throw RVException(name, reason, std::move(errInfo));
}

RVDictionary RVException::userInfo() const
{
    RVDictionary info;
    if (m_errorInfo)
        info.insert(QString::fromLatin1(RVErrorInfoKey), m_errorInfo->toDictionary(false));
    return info;
}

const char *RVException::what() const noexcept
{
    // The pointer refers to m_what and is valid only while this exception object lives.
    return m_what.c_str();
}
