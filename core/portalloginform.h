#pragma once

// The portal's login form: a portal web page opened through it is logged in
// with the session's credentials and then continues at a return path.
//
// The body holds the session password: never write it to a log.

#include <QByteArray>
#include <QString>
#include <QUrl>

struct PortalLoginForm
{
    QUrl address;      // "<portal>/login?t=<seconds since 1970>"
    QByteArray body;   // application/x-www-form-urlencoded

    // The form for the current session (APIClient's portal, login and
    // password) with `returnPath`, a path on the portal.
    static PortalLoginForm forSession(const QString& returnPath);
    // The same form for the given portal address and credentials.
    static PortalLoginForm make(const QString& portal, const QString& login, const QString& password,
                                const QString& returnPath, qint64 secondsSinceEpoch);
};

// An address as the log may show it: without its query and user info.
QString loggableAddress(const QUrl& url);
