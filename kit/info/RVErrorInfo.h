#pragma once
// The record of a failure that concerns a file: when it happened, the file's path, and a
// message template whose "%@" placeholders are filled with the record's arguments to give
// the text shown to the user.

#include "kit/info/RVInfoObject.h"

#include <QStringList>

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>

inline constexpr char ERRORINFO_TIMESTAMP[] = "Timestamp";
inline constexpr char ERRORINFO_MESSAGE[] = "Message";
inline constexpr char ERRORINFO_ARGS[] = "Args";
inline constexpr char ERRORINFO_PATH[] = "Path";

class RVErrorInfo : public RVInfoObject {
public:
    // The timestamp is the current time; path, message and arguments are absent.
    RVErrorInfo();
    RVErrorInfo(const RVErrorInfo &other);
    RVErrorInfo &operator=(const RVErrorInfo &other);
    ~RVErrorInfo() override;

    QString className() const override { return QStringLiteral("RVErrorInfo"); }

    // Keeps the template and takes one argument per "%@" placeholder, in order, from `args`
    // (extra arguments are not kept; a short list gives fewer arguments than placeholders).
    void initWithMessage_args(const QString &message, const QStringList &args);

    template <typename... Args>
        requires(std::convertible_to<const Args &, QString> && ...)
    void initWithMessage(const QString &message, const Args &...args)
    {
        initWithMessage_args(message, QStringList{QString(args)...});
    }

    template <typename... Args>
        requires(std::convertible_to<const Args &, QString> && ...)
    void initWithPath(const QString &path, const QString &message, const Args &...args)
    {
        initWithMessage_args(message, QStringList{QString(args)...});
        setPath(path);
    }

    static std::shared_ptr<RVErrorInfo> errorInfo();
    static std::shared_ptr<RVErrorInfo> errorInfoWithDictionary(const RVDictionary &dict);
    static std::shared_ptr<RVErrorInfo> errorInfoWithMessage_args(const QString &message, const QStringList &args);

    template <typename... Args>
        requires(std::convertible_to<const Args &, QString> && ...)
    static std::shared_ptr<RVErrorInfo> errorInfoWithPath(const QString &path, const QString &message,
                                                          const Args &...args)
    {
        auto info = std::make_shared<RVErrorInfo>();
        info->initWithPath(path, message, args...);
        return info;
    }

    template <typename... Args>
        requires(std::convertible_to<const Args &, QString> && ...)
    static std::shared_ptr<RVErrorInfo> errorInfoWithMessage(const QString &message, const Args &...args)
    {
        return errorInfoWithMessage_args(message, QStringList{QString(args)...});
    }

    const QDateTime &timestamp() const { return m_timestamp; }
    void setTimestamp(const QDateTime &timestamp) { m_timestamp = timestamp; }
    const QString &message() const { return m_message; }
    void setMessage(const QString &message) { m_message = message; }
    // Absent (std::nullopt) until a message is set through an initializer or setter.
    const std::optional<QStringList> &args() const { return m_args; }
    void setArgs(const std::optional<QStringList> &args) { m_args = args; }
    const QString &path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }

    // The last component of the path, and the path without it.
    QString fileName() const;
    QString filePath() const;

    // The template with each placeholder replaced by the argument of the same rank, built on
    // the first request and kept. A placeholder without an argument is replaced by nothing.
    QString expandedMessage() const;

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    // A new record with the timestamp, message, arguments and path (not the id, not the
    // expanded text).
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

private:
    QDateTime m_timestamp;
    QString m_message;
    std::optional<QStringList> m_args;
    QString m_path;

    mutable std::mutex m_expandedLock;
    mutable std::optional<QString> m_expanded;
};
