#pragma once

// One owner per TCP connection. The object that opens or accepts a socket
// keeps it in a SocketPtr and nowhere else; whatever way it lets go, every
// connection of the socket's signals is cut first, so nothing the socket
// still emits (its own abort included) reaches the owner or anyone else.
//
// - reset() (or the owner's end) aborts, closes and deletes the socket at
//   once, on the thread that lets it go: for a socket that is not inside
//   one of its own signals.
// - releaseSocketLater() aborts it and hands it to deleteLater: for a socket
//   that may be inside one of its own signals (a slot of the owner may be on
//   its stack). Its thread's event loop, or the end of its thread, deletes it.
// - abortQuietly() ends the connection but keeps the socket where it is (its
//   error() stays readable until the owner lets go of it).

#include <QTcpSocket>

#include <memory>

// Ends the connection with every connection of the socket's signals cut
// first.
inline void abortQuietly(QTcpSocket* socket)
{
    socket->disconnect();
    socket->abort();
}

struct SocketCloser
{
    void operator()(QTcpSocket* socket) const
    {
        abortQuietly(socket);
        socket->close();
        delete socket;
    }
};
using SocketPtr = std::unique_ptr<QTcpSocket, SocketCloser>;

// Lets go of `socket` where it may be on the stack of one of its own
// signals; `socket` is empty afterwards.
inline void releaseSocketLater(SocketPtr& socket)
{
    if (!socket)
        return;
    abortQuietly(socket.get());
    socket.release()->deleteLater();
}
