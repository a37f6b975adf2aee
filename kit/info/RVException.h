#pragma once
// Named failures. An operation that cannot complete raises an RVException; catching code
// tells failures apart by name and finds the failure's error record, when one concerns a
// file, in the exception's user information under RVErrorInfoKey.

#include "kit/info/RVErrorInfo.h"

#include <QString>

#include <cstdarg>
#include <exception>
#include <memory>
#include <string>

// Key of the error record in an exception's user information.
inline constexpr char RVErrorInfoKey[] = "ErrorInfo";

inline constexpr char kRVAbortedException[] = "RVAbortedException";
inline constexpr char kRVCopyFailedException[] = "RVCopyFailedException";
inline constexpr char kRVDeleteFailedException[] = "RVDeleteFailedException";
inline constexpr char kRVFileModifiedException[] = "RVFileModifiedException";
inline constexpr char kRVInternalException[] = "RVInternalException";
inline constexpr char kRVMetadataFileUpdateException[] = "RVMetadataFileUpdateException";
inline constexpr char kRVRenameFailedException[] = "RVRenameFailedException";
inline constexpr char kRVSetFileAttributesException[] = "RVSetFileAttributesException";
inline constexpr char kRVUnableToCreateFolder[] = "RVUnableToCreateFolder";
inline constexpr char kRVUnlockFailedException[] = "RVUnlockFailedException";
inline constexpr char kRVUnableToCreateTableException[] = "RVUnableToCreateTableException";
inline constexpr char kRVUnableToUpdateTableException[] = "RVUnableToUpdateTableException";
inline constexpr char kRVUpdateInTableException[] = "RVUpdateInTableException";
inline constexpr char kRVUpdateTableStructureException[] = "RVUpdateTableStructureException";
inline constexpr char kRVFileNameTooLargeException[] = "RVFileNameTooLargeException";
inline constexpr char kRVFilePathTooLargeException[] = "RVFilePathTooLargeException";
inline constexpr char kRVFileSizeTooLargeException[] = "RVFileSizeTooLargeException";
inline constexpr char kRVSourceFileDoesntExistException[] = "RVSourceFileDoesntExistException";
inline constexpr char kRVKeychainAPIException[] = "RVKeychainAPIException";
inline constexpr char kRVCreateKeychainException[] = "RVCreateKeychainException";
inline constexpr char kRVOpenKeychainException[] = "RVOpenKeychainException";
inline constexpr char kRVLockKeychainException[] = "RVLockKeychainException";
inline constexpr char kRVUnlockKeychainException[] = "RVUnlockKeychainException";
inline constexpr char kRVFetchFromKeychainException[] = "RVFetchFromKeychainException";
inline constexpr char kRVRemoveFromKeychainException[] = "RVRemoveFromKeychainException";
inline constexpr char kRVAddToKeychainException[] = "RVAddToKeychainException";
inline constexpr char kRVDestinationDoesnExistException[] = "RVDestinationDoesnExistException";
inline constexpr char kRVDestinationFolderDoesntExistException[] = "RVDestinationFolderDoesntExistException";
inline constexpr char kRVFileAlreadyExistsException[] = "RVFileAlreadyExistsException";

class RVException : public std::exception {
public:
    // An exception without user information; a null reason means "no reason".
    explicit RVException(const QString &name, const QString &reason = QString());
    // An exception whose user information holds the error record (empty user information
    // when the record is null).
    RVException(const QString &name, const QString &reason, std::shared_ptr<const RVErrorInfo> errorInfo);

    static RVException exceptionWithName(const QString &name, const QString &reason);
    static RVException exceptionWithName(const QString &name, const QString &reason,
                                         std::shared_ptr<const RVErrorInfo> errorInfo);

    // Raises `name` with the reason as given (null: no reason). The plain form for C++
    // callers that build their text with QString::arg.
    [[noreturn]] static void raise(const QString &name, const QString &reason = QString());
    // Raises `name` with a printf-style formatted reason (QString::asprintf conventions:
    // %s takes UTF-8 text); a null format gives no reason. No user information.
    [[noreturn]] static void raise_format(const QString &name, const char *format, ...)
        __attribute__((format(printf, 2, 3)));
    [[noreturn]] static void raise_format_arguments(const QString &name, const char *format, va_list arguments)
        __attribute__((format(printf, 2, 0)));
    // Raises `name` with user information {RVErrorInfoKey: errInfo} (empty without a record).
    [[noreturn]] static void raise_errInfo(const QString &name, std::shared_ptr<const RVErrorInfo> errInfo);
    [[noreturn]] static void raise_errInfo_reason(const QString &name, std::shared_ptr<const RVErrorInfo> errInfo,
                                                  const QString &reason);

    const QString &name() const { return m_name; }
    // Null when the exception has no reason.
    const QString &reason() const { return m_reason; }
    // True when the exception carries user information (possibly empty).
    bool hasUserInfo() const { return m_hasUserInfo; }
    // The error record of the user information, or null.
    const std::shared_ptr<const RVErrorInfo> &errorInfo() const { return m_errorInfo; }
    // The user information in dictionary form: {RVErrorInfoKey: record's dictionary}, an
    // empty dictionary without a record; empty also when there is no user information.
    RVDictionary userInfo() const;

    // "name: reason", or the name alone.
    const char *what() const noexcept override;

private:
    QString m_name;
    QString m_reason;
    bool m_hasUserInfo = false;
    std::shared_ptr<const RVErrorInfo> m_errorInfo;
    std::string m_what;
};
