/*
 * Turns each logged step into one line of UTF-8 text and appends it to a file that must first be
 * opened. One mutex guards the file and the open flag together, so opening, closing and writing
 * from different threads take turns. The formatting functions touch no shared state.
 */
#include "log.h"

#include "platform/logfile.h"

#include <QGlobalStatic>
#include <QMutexLocker>

namespace {

Q_GLOBAL_STATIC_WITH_ARGS(Log, s_processLog, (QLatin1String("TarvikInstaller.log")))

} // namespace

Log &Log::process()
{
    // The accessor gives null once the static has been destroyed; the fallback is never deleted,
    // so the returned reference stays valid.
    if (Log *log = s_processLog())
        return *log;
    // Destroyed at exit: late writers reach a log that never opens.
    static Log *const detached = new Log(QString());
    return *detached;
}

Log::Log(const QString &fileName)
    : m_file(fileName)
{
}

bool Log::open()
{
    QMutexLocker lock(&m_mutex);
    if (m_open)
        return false;
    m_open = Platform::openLogFile(m_file.fileName(), &m_file);
    return m_open;
}

bool Log::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

void Log::close()
{
    QMutexLocker lock(&m_mutex);
    m_file.close();
    m_open = false;
}

void Log::write(const char *file, int line, const char *function, const QString &message)
{
    QMutexLocker lock(&m_mutex);
    // Tested under the lock, so close() cannot slip in between the test and the write.
    if (!m_open)
        return;
    // One write and a flush per line, so the log is complete if the process dies.
    m_file.write(formatLine(QDateTime::currentDateTime(), file, line, function, message));
    m_file.flush();
}

QString Log::formatTime(const QDateTime &time)
{
    // 100 ms gives "100" and is cut to "1"; 0 ms gives "000" and stops at "0", because at most two
    // zeros go.
    QString millis = QStringLiteral("%1").arg(time.time().msec(), 3, 10, QLatin1Char('0'));
    for (int dropped = 0; dropped < 2 && millis.endsWith(QLatin1Char('0')); ++dropped)
        millis.chop(1);
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.")) + millis;
}

QByteArray Log::formatLine(const QDateTime &time, const char *file, int line, const char *function,
                           const QString &message)
{
    // Concatenated, not arg()-filled, so '%' in a message stays literal.
    const QString text = formatTime(time) + QStringLiteral(" File:(") + QString::fromUtf8(file)
                         + QStringLiteral(") Line:(") + QString::number(line) + QStringLiteral(") Function:(")
                         + QString::fromUtf8(function) + QStringLiteral(") Info:") + message + QLatin1Char('\n');
    return text.toUtf8();
}

QByteArray qualifiedFunctionName(const char *prettyFunction)
{
    // Parameters go first because they hold spaces too: "void Log::write(const char *, int)"
    // becomes "void Log::write", then "Log::write".
    QByteArray name(prettyFunction);
    const int paren = name.indexOf('(');
    if (paren >= 0)
        name.truncate(paren);
    const int space = name.lastIndexOf(' ');
    return space >= 0 ? name.mid(space + 1) : name;
}
