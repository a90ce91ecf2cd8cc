/*
 * Assembles the chat address from the build settings and hands it to the desktop's URL handler.
 */
#include "servicechat.h"

#include "settings.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace ServiceChat {

QUrl url()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(Settings::customerServiceHost));
    // With a host set, a path lacking the leading slash would make the URL invalid.
    url.setPath(QStringLiteral("/phone_webChat.html"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("accountId"), QString::fromUtf8(Settings::customerServiceAccountId));
    query.addQueryItem(QStringLiteral("chatId"), QString::fromUtf8(Settings::customerServiceChatId));
    url.setQuery(query);
    return url;
}

void open()
{
    QDesktopServices::openUrl(url());
}

} // namespace ServiceChat
