#pragma once
// The picture taking of a screenshot program (tests/screenshots/<group>/): saves PNG files named
// "<prefix><name>.png" into one folder and counts what went wrong, so the program can go on with
// its other scenes and still exit non-zero.
#include "tests/support/BusTestSupport.h"
#include "tests/support/ScreenShots.h"

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>

class ShotTaker {
public:
    // `program` prefixes the messages on standard error; `settleMs` is the time given to pending
    // drawing before each picture.
    ShotTaker(const char *program, const QString &folder, const QString &prefix, int settleMs = 400)
        : m_program(program), m_folder(folder), m_prefix(prefix), m_settleMs(settleMs)
    {
        QDir().mkpath(m_folder);
    }

    // Reports a scene that could not be set up or saved, and counts it.
    void fail(const QString &what)
    {
        std::fprintf(stderr, "%s: %s\n", m_program, qPrintable(what));
        ++m_failures;
    }
    void fail(const char *what) { fail(QString::fromUtf8(what)); }

    int failures() const { return m_failures; }
    int exitCode() const { return m_failures == 0 ? 0 : 1; }
    QString folder() const { return m_folder; }

    QString pathOf(const QString &name) const { return m_folder + QLatin1Char('/') + m_prefix + name + QStringLiteral(".png"); }

    bool save(const QPixmap &shot, const QString &name)
    {
        if (!shot.isNull() && shot.save(pathOf(name)))
            return true;
        fail(QStringLiteral("cannot save ") + name);
        return false;
    }

    // The visible windows as the screen shows them.
    bool shootScreen(const QString &name)
    {
        BusTestSupport::spin(m_settleMs);
        return save(ScreenShots::grabShownArea(), name);
    }

    // One widget's own drawing.
    bool shootWidget(QWidget *widget, const QString &name)
    {
        BusTestSupport::spin(m_settleMs);
        return save(widget->grab(), name);
    }

private:
    const char *m_program;
    QString m_folder;
    QString m_prefix;
    int m_settleMs;
    int m_failures = 0;
};
