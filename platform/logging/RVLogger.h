#pragma once
// The process's logger: one log file per process in a given folder, levels 10 (debug) to
// 50 (fatal), safe from several threads, never failing its caller.
//
// Use the macros below; they record the source line, file and function:
//     RVLOG_INFO(QStringLiteral("Plan %1 started").arg(name));
//
// A record is one line whatever its message holds: control characters, line separators and
// direction marks (a plan name, a path, a server's answer may carry any) are written escaped
// (\n, \r, \t, \xNN, \uNNNN), so no text can make a line that looks like another record.

#include <QString>

#include <atomic>
#include <cstdio>
#include <mutex>

class RVLogger {
public:
    enum Level { Debug = 10, Info = 20, Warn = 30, Error = 40, Fatal = 50 };

    // Opens (appending) "<folder>/<name>.log". Before this, lines go to standard error.
    void open(const QString &name, const QString &folder, bool debug);
    void close();

    void lineNumber(int line, const char *fileName, const char *methodName, int level, const QString &message);
    void debug(int line, const char *file, const char *method, const QString &m) { lineNumber(line, file, method, Debug, m); }
    void info(int line, const char *file, const char *method, const QString &m) { lineNumber(line, file, method, Info, m); }
    void warn(int line, const char *file, const char *method, const QString &m) { lineNumber(line, file, method, Warn, m); }
    void error(int line, const char *file, const char *method, const QString &m) { lineNumber(line, file, method, Error, m); }
    void fatal(int line, const char *file, const char *method, const QString &m) { lineNumber(line, file, method, Fatal, m); }

    bool isDebugEnabled() const { return m_level.load() <= Debug; }
    bool isInfoEnabled() const { return m_level.load() <= Info; }
    bool isEnabled(int level) const { return m_level.load() <= level; }

    int getLevel() const { return m_level.load(); }
    // Levels are clamped to 10..50.
    void setLevel(int level);
    QString logFilePath() const;
    QString name() const;

    // `text` as a record shows it: control characters, separators and direction marks escaped.
    static QString printable(const QString &text);

    ~RVLogger();

private:
    friend class RVLoggerCfg;
    RVLogger() = default;

    mutable std::mutex m_mutex;
    std::atomic<int> m_level{Info};
    QString m_name;
    QString m_path;
    std::FILE *m_file = nullptr;
};

class RVLoggerCfg {
public:
    // Starts the process's logger under `name`, writing in `folder` (created when missing).
    // `debug` starts it at the debug level.
    static void initLogger(const QString &name, const QString &folder, bool debug);
    static RVLogger &getLogger();
};

#define RVLOG_AT(level, message)                                                                    \
    do {                                                                                            \
        RVLogger &rvLogger_ = RVLoggerCfg::getLogger();                                             \
        if (rvLogger_.isEnabled(level))                                                             \
            rvLogger_.lineNumber(__LINE__, __FILE__, __func__, level, (message));                   \
    } while (0)
#define RVLOG_DEBUG(message) RVLOG_AT(RVLogger::Debug, message)
#define RVLOG_INFO(message) RVLOG_AT(RVLogger::Info, message)
#define RVLOG_WARN(message) RVLOG_AT(RVLogger::Warn, message)
#define RVLOG_ERROR(message) RVLOG_AT(RVLogger::Error, message)
#define RVLOG_FATAL(message) RVLOG_AT(RVLogger::Fatal, message)
