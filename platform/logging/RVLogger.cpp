/*
 * Turns each log call into one escaped line and appends it to the process's file, or to standard
 * error while no file is open. lineNumber() checks the atomic level and builds the line before it
 * takes the mutex, which then covers choosing the stream, writing and flushing, so lines from
 * several threads do not mix. open() and close() swap the stream under that same mutex, so a
 * writer cannot be left with a closed one.
 */
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *levelName(int level)
{
    // The highest threshold reached wins, so a level between two names takes the lower one: 35
    // reads WARN, 15 reads DEBUG.
    if (level >= RVLogger::Fatal)
        return "FATAL";
    if (level >= RVLogger::Error)
        return "ERROR";
    if (level >= RVLogger::Warn)
        return "WARN";
    if (level >= RVLogger::Info)
        return "INFO";
    return "DEBUG";
}

const char *baseName(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}

bool needsEscape(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
        return true;
    if (u < 0x200B)
        return false;
    // Line and paragraph separators end lines too; direction marks and overrides can make a
    // line read as another.
    const QChar::Category category = c.category();
    return category == QChar::Separator_Line || category == QChar::Separator_Paragraph || category == QChar::Other_Format;
}

} // namespace

QString RVLogger::printable(const QString &text)
{
    // Text with nothing to escape, the usual case, is returned as it is, without building a second
    // string.
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text.at(first)))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!needsEscape(c)) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return out;
}

RVLogger::~RVLogger()
{
    close();
}

void RVLogger::open(const QString &name, const QString &folder, bool debug)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_name = name;
    QDir().mkpath(folder);
    m_path = QDir(folder).filePath(name + QStringLiteral(".log"));
    // Logs may name users' files: readable by the owner only.
    const int fd = ::open(RVFileName::encode(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A symbolic link at the log's name makes the open fail (O_NOFOLLOW); m_file then stays null
    // and lines go to standard error. Once fdopen() succeeds the stream owns the descriptor, so it
    // is closed by hand only when that call fails.
    if (fd >= 0) {
        m_file = fdopen(fd, "a");
        if (!m_file)
            ::close(fd);
    }
    // False leaves the level as it is rather than setting it back to Info.
    if (debug)
        m_level.store(Debug);
}

void RVLogger::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void RVLogger::lineNumber(int line, const char *fileName, const char *methodName, int level, const QString &message)
{
    if (!isEnabled(level))
        return;
    // The message goes in last, because a later arg() would take a "%1" inside it for a place to
    // fill.
    const QByteArray text = QStringLiteral("%1 [%2] %3 %4:%5 %6: %7\n")
                                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                                .arg(quintptr(QThread::currentThreadId()), 0, 16)
                                .arg(QString::fromLatin1(levelName(level)))
                                .arg(QString::fromUtf8(baseName(fileName)))
                                .arg(line)
                                .arg(QString::fromUtf8(methodName ? methodName : ""))
                                .arg(printable(message))
                                .toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::FILE *out = m_file ? m_file : stderr;
    std::fwrite(text.constData(), 1, size_t(text.size()), out);
    // Flushed line by line, so a crash right after the call does not lose the line in the stream's
    // buffer.
    std::fflush(out);
}

void RVLogger::setLevel(int level)
{
    m_level.store(level < Debug ? Debug : (level > Fatal ? Fatal : level));
}

QString RVLogger::logFilePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

QString RVLogger::name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

void RVLoggerCfg::initLogger(const QString &name, const QString &folder, bool debug)
{
    getLogger().open(name, folder, debug);
}

RVLogger &RVLoggerCfg::getLogger()
{
    static RVLogger logger;
    return logger;
}
