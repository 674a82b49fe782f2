#pragma once

// Shared pieces of the player action tests: a logged-in fake portal, modal
// dialogs and pop-up menus driven from timers, and request payloads.

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "apiclient.h"
#include "fakeportal.h"
#include "modalwindows.h"
#include "portallogin.h"

// The fields of a portal request without the session and client
// identification fields, in order.
inline QList<QPair<QString, QString>> payload(const fakeportal::Request& request)
{
    QList<QPair<QString, QString>> out;
    for (const auto& field : request.fields) {
        if (field.first == "SessionID" || field.first == "UserAgent" || field.first == "UserAgentVersion"
            || field.first == "bits")
            continue;
        out.append(field);
    }
    return out;
}

using Fields = QList<QPair<QString, QString>>;

// A fake portal with the operator, logged in; requests time out after 5 s.
struct LoggedInPortal {
    fakeportal::FakePortal portal;
    bool start()
    {
        APIClient::setRequestTimeout(5000);
        return portallogin::startAndLogIn(portal);
    }
};
