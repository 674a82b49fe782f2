#pragma once

// What every sender of audio to a door intercom shares: the session record
// the portal hands out, the request head of each device dialect, the
// connection that carries the audio, the framing of one block and the
// G.711 mu-law encoder. Free functions only; they block the calling sender
// thread (never the window) and are called there, each with its own socket.
// Senders open, use and end their connections on their own thread, each held
// by a SocketPtr.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>

#include "socketowner.h"

namespace intercom {

// The two device dialects, compared case-sensitively.
extern const QString bewardType;      // "Beward": CGI audio transmission
extern const QString hikvisionType;   // "HikVision": ISAPI two-way audio

// Time-outs of connecting (host lookup included) and of each flush.
constexpr int defaultConnectTimeout_ms = 30000;
constexpr int flushTimeout_ms = 30000;

// The bound of every connection attempt (defaultConnectTimeout_ms unless a
// test shortens it). Any thread.
int connectTimeout();
void setConnectTimeout(int timeout_ms);

// One session of the portal's "Sessions" array. The credentials are the
// device's secrets: they go into the request head and nowhere else.
struct Session
{
    int id = 0;
    QString intercomType;
    QString host;
    int port = 0;
    QString login;
    QString password;
    QList<int> cameraIds;

    // Missing keys read as "", 0 or an empty list.
    static Session fromJson(const QJsonObject& session);
};

// The bytes that open an audio upload on a device of `intercomType`; empty
// for an unknown type, and for a Beward device whose user name, password or
// content type holds a line break. `contentType` ("G.711U", "G.711A") stands
// only in the Beward head.
QByteArray requestHead(const QString& intercomType, const QString& user, const QString& password,
                       const QString& contentType);

// A HikVision ISAPI two-way audio request for `action` ("close", "open",
// "audioData"); the same head form for all three.
QByteArray hikvisionHead(const QString& action, const QString& user, const QString& password);

// A TCP connection to host:port that uses no proxy, or null with Qt's error
// text in `error`. The attempt runs on the calling thread's event
// dispatcher (lookup and handshake are signal-driven, never a timed-out
// blocking wait) until it connects, fails, connectTimeout() passes, or
// `stop` is set (seen within a few milliseconds). The socket has no parent
// and belongs to the calling thread.
SocketPtr openSocket(const QString& host, int port, const std::atomic<bool>* stop, QString& error);

// Waits until everything written to `socket` is on the wire: false on a
// socket error, after flushTimeout_ms, or as soon as `stop` is set.
bool flush(QTcpSocket* socket, const std::atomic<bool>* stop);

// A connected socket on which the request head has been written and
// flushed, or null. An unknown type (or a head refused above) gives null at
// once, without logging; other failures are logged (never the head).
SocketPtr connectToDevice(const QString& host, int port, const QString& user, const QString& password,
                          const QString& intercomType, const QString& contentType,
                          const std::atomic<bool>* stop = nullptr);

// Writes one block of audio in the dialect's framing (a Beward block is
// followed by "--audio") and waits for it to be flushed. False when it was
// not written in full or not flushed (also when `stop` cut the wait short).
bool writeBlock(QTcpSocket* socket, const QByteArray& block, const QString& intercomType,
                const std::atomic<bool>* stop = nullptr);

// G.711 mu-law of one signed 16-bit sample.
uint8_t linearToUlaw(int sample);
// Mu-law bytes of little-endian signed 16-bit PCM (an odd last byte is
// ignored): half the input's length.
QByteArray g711uEncode(const QByteArray& pcm);

} // namespace intercom
