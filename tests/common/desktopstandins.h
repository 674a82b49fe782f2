#pragma once

// Stand-ins for the desktop a saved file is shown on: the file manager's
// D-Bus object and a handler of the "file" URLs QDesktopServices is asked
// to open. A test that uses them lists this header among its sources.

#include <QList>
#include <QObject>
#include <functional>
#include <QStringList>
#include <QUrl>

// The file manager's D-Bus object, as a desktop would offer it: records the
// items it is asked to show.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Records the addresses QDesktopServices is asked to open; install it with
// QDesktopServices::setUrlHandler("file", &catcher, "openUrl"). `onOpen`, when
// set, looks at the world at the moment the program opens an address.
class FileUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    std::function<void(const QUrl&)> onOpen;
public slots:
    void openUrl(const QUrl& url)
    {
        urls << url;
        if (onOpen)
            onOpen(url);
    }
};
