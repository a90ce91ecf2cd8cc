#include "singleinstance.h"

SingleInstance::SingleInstance(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isRunning()
{
    return false;
}

bool SingleInstance::sendMessage(const QString &, int)
{
    return false;
}

void SingleInstance::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_activationWindow = window;
    if (activateOnMessage)
        connect(this, &SingleInstance::messageReceived, this, &SingleInstance::activateWindow,
                Qt::UniqueConnection);
}

void SingleInstance::activateWindow()
{
    if (!m_activationWindow)
        return;
    m_activationWindow->setWindowState((m_activationWindow->windowState() & ~Qt::WindowMinimized)
                                       | Qt::WindowActive);
    m_activationWindow->showNormal();
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}
