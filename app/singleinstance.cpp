#include "singleinstance.h"

#include "platform/foreground.h"
#include "platform/peeruser.h"
#include "platform/sessiondirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

constexpr char kAcknowledgement[] = "ack\n";
// A message is one short line; anything longer is not from an installer.
constexpr qint64 kMaxMessageBytes = 4096;
// A peer that connects and says nothing is dropped after this.
constexpr int kPeerTimeoutMs = 5000;
constexpr int kConnectAttempts = 2;
constexpr int kConnectPauseMs = 250;

// Short, so the socket path stays within the system's limit in deep folders.
QString baseName(const QString &id)
{
    const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("tarvik-") + QString::fromLatin1(digest.left(8).toHex());
}

} // namespace

SingleInstance::SingleInstance(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isRunning()
{
    if (m_running)
        return *m_running;
    QString failure;
    const QString directory = Platform::sessionDirectory(&failure);
    if (directory.isEmpty() && failure.isEmpty())
        m_unavailableReason = QStringLiteral("找不到只属于当前用户的会话文件夹（%1）")
                                  .arg(QDir::toNativeSeparators(Platform::sessionFallbackParent()));
    else if (directory.isEmpty())
        m_unavailableReason = QStringLiteral("会话文件夹无法打开: %1").arg(failure);
    m_running = directory.isEmpty() || !takeLock(directory);
    if (!*m_running)
        listen();
    return *m_running;
}

bool SingleInstance::takeLock(const QString &directory)
{
    const QString base = directory + QLatin1Char('/') + baseName(m_id);
    m_socketPath = base + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Only a dead owner makes the lock stale; a long-running installer keeps it.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    // Held by another installer is the one expected reason; any other means no guard.
    if (m_lock->error() != QLockFile::LockFailedError)
        m_unavailableReason =
            QStringLiteral("无法创建锁文件（%1）").arg(QDir::toNativeSeparators(base + QStringLiteral(".lock")));
    return false;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    // Holding the lock, a socket file here can only be left by a killed installer.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath))
        qWarning("Single-instance socket %s: %s", qPrintable(m_socketPath), qPrintable(m_server->errorString()));
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!Platform::isSameUserPeer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes)
            socket->abort();
        return;
    }
    const QString message = QString::fromUtf8(socket->readLine(kMaxMessageBytes).chopped(1));
    socket->write(kAcknowledgement);
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    if (m_socketPath.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The primary may hold the lock a moment before it listens.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kConnectPauseMs);
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(qMin<qint64>(timeoutMs / 2, deadline.remainingTime()))))
            break;
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == kAcknowledgement;
}

void SingleInstance::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_activationWindow = window;
    if (activateOnMessage)
        connect(this, &SingleInstance::messageReceived, this, &SingleInstance::activateWindow, Qt::UniqueConnection);
}

void SingleInstance::activateWindow()
{
    // A window hidden on purpose (quit while files are still written) stays hidden.
    if (!m_activationWindow || m_activationWindow->isHidden())
        return;
    m_activationWindow->setWindowState((m_activationWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_activationWindow->showNormal();
    if (QWindow *window = m_activationWindow->windowHandle())
        Platform::bringToFront(window);
}
