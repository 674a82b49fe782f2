#pragma once

#include <QObject>
#include <QTcpSocket>

// Lets go of a connection of `receiver`: no more of its signals reach the
// receiver, it closes at once and is deleted once control is back in the
// event loop (it may be on the stack of one of its own signals).
inline void releaseSocket(QTcpSocket*& socket, QObject* receiver)
{
    if (!socket)
        return;
    socket->disconnect(receiver);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}
