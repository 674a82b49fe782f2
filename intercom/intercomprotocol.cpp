/*
 * Opens TCP connections to intercoms, sends the request head of the device's dialect and writes
 * audio blocks, with a mu-law encoder beside them. connectToDevice builds the head first, then has
 * openSocket run the attempt and flush push the head out; writeBlock uses that same socket
 * afterwards. Waits are cut into short steps so that the caller's stop flag is looked at between
 * them. Failure comes back as null or false, and a socket that failed on the way is dropped by its
 * SocketPtr. The connect time-out is the one setting shared between threads.
 */
#include "intercomprotocol.h"

#include "helper.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <array>

namespace intercom {

const QString bewardType = QStringLiteral("Beward");
const QString hikvisionType = QStringLiteral("HikVision");

namespace {

// Slice of every blocking wait, so that a stop request is seen promptly.
constexpr int waitSlice_ms = 50;
// How often a connection attempt looks at the stop flag.
constexpr int stopPoll_ms = 20;

// Atomic because it may be set on one thread while a sender reads it on another.
std::atomic<int> g_connectTimeout_ms{defaultConnectTimeout_ms};

// A null flag means the caller can't stop the wait, so only the time-out or a socket error ends
// it.
bool stopRequested(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

bool holdsLineBreak(const QString& text)
{
    return text.contains('\r') || text.contains('\n');
}

QString queryValue(const QString& text)
{
    // Percent-encoding leaves pure ASCII, so Latin-1 loses nothing: "a&b" becomes "a%26b" and
    // can't start a new query field.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void logConnectFailure(const QString& line)
{
    Helper::logMessage("PlayAudioThread::connectToHost ,common algo");
    Helper::logMessage(line);
}

} // namespace

int connectTimeout()
{
    return g_connectTimeout_ms;
}

void setConnectTimeout(int timeout_ms)
{
    // Zero or a negative value brings the default back, so an attempt is never left without time.
    g_connectTimeout_ms = timeout_ms > 0 ? timeout_ms : defaultConnectTimeout_ms;
}

Session Session::fromJson(const QJsonObject& session)
{
    Session s;
    s.id = session.value("ID").toInt();
    s.intercomType = session.value("IntercomType").toString();
    s.host = session.value("IP").toString();
    s.port = session.value("Port").toInt();
    s.login = session.value("Login").toString();
    s.password = session.value("Password").toString();
    // An entry that is no integer is kept as 0, so the list is as long as the array.
    for (const QJsonValue& id : session.value("CameraIDList").toArray())
        s.cameraIds << id.toInt();
    return s;
}

QByteArray hikvisionHead(const QString& action, const QString& user, const QString& password)
{
    // Base64 output holds no line break, so whatever the name and password contain, the header
    // line stays whole.
    const QByteArray credentials = (user.toUtf8() + ':' + password.toUtf8()).toBase64();
    return "PUT /ISAPI/System/TwoWayAudio/channels/1/" + action.toUtf8()
           + " HTTP/1.1\r\nAuthorization: Basic " + credentials
           + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
}

QByteArray requestHead(const QString& intercomType, const QString& user, const QString& password,
                       const QString& contentType)
{
    if (intercomType == bewardType) {
        // The credentials travel in the query: percent-encoded, and no line
        // break may reach the head. All markers are filled in one pass, so
        // that a value holding "%2" is never filled again.
        if (holdsLineBreak(user) || holdsLineBreak(password) || holdsLineBreak(contentType))
            return QByteArray();
        return QString("POST /cgi-bin/transmitaudio_cgi?user=%1&pwd=%2 HTTP/1.1\r\n"
                       "Content-Type: %3;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n")
            .arg(queryValue(user), queryValue(password), contentType)
            .toUtf8();
    }
    if (intercomType == hikvisionType)
        return hikvisionHead("audioData", user, password);
    // The empty head is the signal on which connectToDevice gives up before opening a connection.
    return QByteArray();
}

SocketPtr openSocket(const QString& host, int port, const std::atomic<bool>* stop, QString& error)
{
    enum class Outcome { Pending, Connected, Failed, TimedOut };
    Outcome outcome = Outcome::Pending;

    SocketPtr socket(new QTcpSocket);
    socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The first signal decides: each handler changes the outcome only while it is Pending, so an
    // error after the connect, or a late time-out, can't overwrite it.
    QObject::connect(socket.get(), &QAbstractSocket::connected, [&outcome] {
        if (outcome == Outcome::Pending)
            outcome = Outcome::Connected;
    });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, [&outcome] {
        if (outcome == Outcome::Pending)
            outcome = Outcome::Failed;
    });
    // The overall limit, and a tick that wakes the wait below so that a stop
    // set on another thread is seen at once.
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [&outcome] {
        if (outcome == Outcome::Pending)
            outcome = Outcome::TimedOut;
    });
    QTimer tick;
    tick.setInterval(stopPoll_ms);
    limit.start(connectTimeout());
    tick.start();

    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    qDebug() << "intercom socket state:" << socket->state();
    // Not a QEventLoop: once the owner has called exit() on this thread
    // every local loop returns at once, while the dispatcher still waits.
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    // The same limit read from the clock on each pass, so the loop ends even if the timer's event
    // hasn't been delivered.
    const QDeadlineTimer deadline(connectTimeout());
    while (outcome == Outcome::Pending && !stopRequested(stop)) {
        if (deadline.hasExpired()) {
            outcome = Outcome::TimedOut;
            break;
        }
        if (dispatcher) {
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            // A thread without a dispatcher can't sleep until an event arrives, so it polls; the
            // short sleep keeps it from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, stopPoll_ms);
            QThread::msleep(5);
        }
    }
    limit.stop();
    tick.stop();
    // The handlers hold a reference to the local outcome, while the socket outlives this function:
    // left connected, a later error would write to a dead variable.
    socket->disconnect();
    qDebug() << "intercom socket state:" << socket->state();

    // The state is asked again because the device may have closed the connection in the same round
    // of events that reported it.
    if (outcome == Outcome::Connected && socket->state() == QAbstractSocket::ConnectedState)
        return socket;
    if (stopRequested(stop) && outcome == Outcome::Pending)
        error = "stopped";
    else if (outcome == Outcome::TimedOut)
        error = "Socket operation timed out";
    else
        error = socket->errorString();
    return nullptr;
}

bool flush(QTcpSocket* socket, const std::atomic<bool>* stop)
{
    // One deadline for the whole flush, not for each slice: a device that takes bytes slowly still
    // runs out of time.
    const QDeadlineTimer deadline(flushTimeout_ms);
    while (socket->bytesToWrite() > 0) {
        if (stopRequested(stop) || deadline.hasExpired() || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        // The last slice shrinks to what is left (20 ms left waits 20, not 50), and never below 1.
        // The result is ignored because the loop's own checks decide.
        socket->waitForBytesWritten(int(qMin<qint64>(waitSlice_ms, qMax<qint64>(1, deadline.remainingTime()))));
    }
    // An empty buffer alone proves nothing, since a closing socket discards what it still held;
    // only a live connection counts as success.
    return socket->state() == QAbstractSocket::ConnectedState;
}

SocketPtr connectToDevice(const QString& host, int port, const QString& user, const QString& password,
                          const QString& intercomType, const QString& contentType,
                          const std::atomic<bool>* stop)
{
    const QByteArray head = requestHead(intercomType, user, password, contentType);
    if (head.isEmpty())
        return nullptr;

    QString error;
    SocketPtr socket = openSocket(host, port, stop, error);
    if (!socket) {
        // A requested stop is no failure, so it leaves no line in the log.
        if (!stopRequested(stop))
            logConnectFailure(QString("connection to %1:%2 failed -> %3").arg(host).arg(port).arg(error));
        return nullptr;
    }
    // write() only queues the bytes in the socket; the flush below sends them.
    if (socket->write(head) != head.size()) {
        logConnectFailure(QString("%1:%2 write data failed -> %3").arg(host).arg(port).arg(socket->errorString()));
        return nullptr;
    }
    if (!flush(socket.get(), stop)) {
        if (!stopRequested(stop)) {
            logConnectFailure(
                QString("%1:%2 wait for data written failed -> %3").arg(host).arg(port).arg(socket->errorString()));
        }
        return nullptr;
    }
    return socket;
}

bool writeBlock(QTcpSocket* socket, const QByteArray& block, const QString& intercomType,
                const std::atomic<bool>* stop)
{
    if (socket->write(block) != block.size()) {
        qDebug() << "error write(DATA) ";
        return false;
    }
    if (!flush(socket, stop)) {
        qDebug() << "error  DATA written(--audio) ";
        return false;
    }
    // Other dialects take the bare audio. For Beward the marker gets a flush of its own, so one
    // block may wait up to twice flushTimeout_ms.
    if (intercomType != bewardType)
        return true;
    static const QByteArray boundary("--audio");
    if (socket->write(boundary) != boundary.size()) {
        qDebug() << "error write(--audio) ";
        return false;
    }
    if (!flush(socket, stop)) {
        qDebug() << "error --audio written";
        return false;
    }
    return true;
}

uint8_t linearToUlaw(int sample)
{
    // Position of the highest set bit of each index (0 for 0 and 1).
    static const auto expLut = [] {
        // Each entry is one more than that of half its index: 2 and 3 give 1, 4 to 7 give 2, 128
        // to 255 give 7.
        std::array<int, 256> table{};
        for (int i = 2; i < 256; ++i)
            table[i] = table[i / 2] + 1;
        return table;
    }();
    // Clip and bias add up to 32767, so the table index below (biased >> 7) is at most 255.
    constexpr int clip = 32635;
    constexpr int bias = 132;

    const int sign = sample < 0 ? 0x80 : 0;
    // Computed as int, so that -32768 has a positive counterpart.
    int magnitude = sample < 0 ? -sample : sample;
    if (magnitude > clip)
        magnitude = clip;
    const int biased = magnitude + bias;
    const int exponent = expLut[biased >> 7];
    const int mantissa = (biased >> (exponent + 3)) & 0x0F;
    // Sample 1000: biased 1132, index 8, exponent 3, mantissa 17 & 15 = 1, together 0x31, inverted
    // 0xCE. Sample 0 gives 0xFF.
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

QByteArray g711uEncode(const QByteArray& pcm)
{
    const int count = pcm.size() / 2;
    QByteArray out(count, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.constData());
    for (int i = 0; i < count; ++i) {
        // Joined byte by byte, so the host's byte order doesn't matter; the cast to int16_t
        // restores the sign: FF FF is 65535, then -1.
        const auto sample = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = char(linearToUlaw(sample));
    }
    return out;
}

} // namespace intercom
