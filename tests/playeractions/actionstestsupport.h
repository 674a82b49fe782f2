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
#include "portallogin.h"

// Runs `action` on the first modal window (or pop-up menu) that appears
// within `timeout_ms`, from the event loop of whatever runs it.
inline void whenWindow(bool popup, std::function<void(QWidget*)> action, int timeout_ms = 5000)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, popup, action, timeout_ms] {
        QWidget* window = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (window || clock->elapsed() > timeout_ms) {
            timer->stop();
            timer->deleteLater();
            if (window)
                action(window);
        }
    });
    timer->start(10);
}
inline void whenModal(std::function<void(QWidget*)> action)
{
    whenWindow(false, std::move(action));
}
inline void whenPopup(std::function<void(QWidget*)> action)
{
    whenWindow(true, std::move(action));
}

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
