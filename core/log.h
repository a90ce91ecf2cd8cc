#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

// The optional support log: one UTF-8 line per step, flushed at once. Closed
// until open() succeeds; writes to a closed log do nothing. Safe to write from
// the GUI thread and the install worker at the same time.
class Log
{
public:
    explicit Log(const QString &fileName);

    // The process's one support log, "TarvikInstaller.log" in the directory
    // current when it is opened. It belongs to the process, not to an install
    // context: both roads and the worker write to the same file whichever
    // installation runs. Closed for callers that come after its destruction.
    static Log &process();

    // Appends to the file (created when missing), never through a link or
    // into anything but a regular file. A second open while the log is open
    // fails and leaves it open.
    bool open();
    bool isOpen() const;
    void close();

    void write(const char *file, int line, const char *function, const QString &message);

    // "yyyy-MM-dd hh:mm:ss.z" with the milliseconds zero-padded to three
    // digits, then up to two trailing zeros dropped (7 -> .007, 250 -> .25).
    static QString formatTime(const QDateTime &time);
    static QByteArray formatLine(const QDateTime &time, const char *file, int line, const char *function,
                                 const QString &message);

private:
    mutable QMutex m_mutex;
    bool m_open = false;
    QFile m_file;
};

// "void QInstlThread::run()" -> "QInstlThread::run": the qualified name
// without return type and parameters.
QByteArray qualifiedFunctionName(const char *prettyFunction);

// Every line of the process's log names its own source file, line and function.
#define TARVIK_LOG(message) \
    Log::process().write(__FILE__, __LINE__, qualifiedFunctionName(__PRETTY_FUNCTION__).constData(), (message))
