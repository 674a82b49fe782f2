#pragma once

// Loopback ports for tests of network code.

#include <QHostAddress>
#include <QTcpServer>

namespace testenv {

// A loopback port that nothing listens on at the moment (connections to it
// are refused until something takes it).
inline quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace testenv
