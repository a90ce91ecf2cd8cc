#pragma once

#include <QUrl>

// The customer-service web chat, offered while the installation runs.
namespace ServiceChat {

// https://<host>/phone_webChat.html?accountId=<id>&chatId=<id>, from the build settings.
QUrl url();

// In the default browser; a failure is not reported.
void open();

} // namespace ServiceChat
