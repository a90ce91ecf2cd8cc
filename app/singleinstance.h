#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One installer per user and session. The first start takes a lock and
// listens on a local socket, both in the session's private folder; a later
// start finds the lock held, sends its message to the first and leaves.
// Composed into start-up, so the silent road (a core application) uses the
// same guard as the window.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &id, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another installer holds the guard, or when the guard cannot
    // be set up (then unavailableReason() says why); the first call otherwise
    // makes this one the primary: it takes the lock and starts listening.
    bool isRunning();
    // Why the guard could not be set up; empty when it holds or another runs.
    QString unavailableReason() const { return m_unavailableReason; }

    // From a later start: delivers message to the primary within timeoutMs.
    bool sendMessage(const QString &message, int timeoutMs);

    // The window that a message brings to the front.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);

public slots:
    // Restores the activation window from minimised and brings it to the front.
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private:
    bool takeLock(const QString &directory);
    void listen();
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    QString m_id;
    QString m_socketPath;
    QString m_unavailableReason;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::optional<bool> m_running;
    QPointer<QWidget> m_activationWindow;
};
