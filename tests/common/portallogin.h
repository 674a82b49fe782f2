#pragma once

// The client logged in to a fake portal of the test's own (127.0.0.1, any
// free port). Every such portal knows the operator "operator" with the
// password "secret".

#include <QJsonArray>
#include <QString>
#include <QtGlobal>

#include "apiclient.h"
#include "fakeportal.h"

namespace portallogin {

const QString operatorLogin = "operator";
const QString password = "secret";

// Logs the client in to a running `portal` as `login`; a failure is logged
// with the portal's answer.
inline bool logIn(fakeportal::FakePortal& portal, const QString& login = operatorLogin)
{
    APIClient::setServerAddress(portal.address());
    QString error;
    if (APIClient::login(login, password, error))
        return true;
    qWarning("login as %s failed: %s", qPrintable(login), qPrintable(error));
    return false;
}

// Starts `portal` with the operator and `cameras` as its camera list, and
// logs the client in to it.
inline bool startAndLogIn(fakeportal::FakePortal& portal, const QJsonArray& cameras = QJsonArray())
{
    if (!portal.start())
        return false;
    portal.addUser(operatorLogin, password);
    if (!cameras.isEmpty())
        portal.state().insert("cameras", cameras);
    return logIn(portal);
}

} // namespace portallogin
