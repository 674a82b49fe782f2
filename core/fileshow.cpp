/*
 * Asks the desktop's file manager over the D-Bus session bus to show a file, and opens the
 * containing folder instead when the service is not registered or the call fails.
 */
#include "fileshow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace fileshow {

namespace {

void openFolder(const QString& folder)
{
    // The folder only: the file itself is never handed to a handler that might run it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qWarning() << "no file manager took the download folder";
}

} // namespace

void showInFileManager(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString service = "org.freedesktop.FileManager1";
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the interface is queried only once the bus is known to be connected and
    // the pointer is not null.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1", service, "ShowItems");
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    // The reply arrives through the event loop, after this function has returned, so the handler
    // holds its own copy of `folder`. No reply within 5000 ms counts as an error. The watcher has
    // no parent and must delete itself.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            qWarning().noquote() << "file manager did not answer:" << w->error().name();
            openFolder(folder);
        }
        w->deleteLater();
    });
}

} // namespace fileshow
