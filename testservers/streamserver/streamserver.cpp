/*
 * Serves stored media over HTTP or TLS, paced by the timestamps inside the data, and answers feed
 * requests from queued replies or repeating cycles. Media is parsed on the caller's thread into
 * chunks with due times, then handed to a worker object on its own thread. There the sockets and
 * client state live, and a short timer sends each connection what has come due. The front class
 * reaches the worker by posting closures and waiting for them; just two atomic counters are read
 * directly.
 */
#include "streamserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <future>

namespace {

// One unit of sending: bytes due at `ms` after the start of the stream.
struct Chunk {
    // Offset and size refer to MediaFile::data, so a chunk holds no bytes of its own.
    qint64 offset = 0;
    qint64 size = 0;
    qint64 ms = 0;
    bool config = false; // FLV script tag or sequence header: sent at once when reached
    bool script = false;
    // Marks chunks whose timestamp bytes must be rewritten when the file loops; transport stream
    // chunks leave it false.
    bool flvTag = false;
};

struct MediaFile {
    StreamServer::Mode mode = StreamServer::Mode::PacedFlv;
    bool loop = true;
    QByteArray data;
    QByteArray header; // FLV header + first PreviousTagSize
    QList<Chunk> chunks;
    // For FLV this is what each loop adds to the timestamps; for TS it is the time of the last
    // chunk.
    qint64 durationMs = 0;
    bool midStreamHeaders = false; // a sequence header after the first media tag
};

quint32 be24(const uchar* p)
{
    return (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
}

// Walks the tags, each an 11-byte header, its data and a 4-byte PreviousTagSize: 100 data bytes
// make a chunk of 115. Fails when there is no complete tag.
bool parseFlv(MediaFile& f)
{
    const QByteArray& d = f.data;
    if (d.size() < 13 || !d.startsWith("FLV"))
        return false;
    const auto* p = reinterpret_cast<const uchar*>(d.constData());
    const quint32 headerSize = (quint32(p[5]) << 24) | (quint32(p[6]) << 16) | (quint32(p[7]) << 8) | p[8];
    // The usual header size of 9 puts the first tag at 13, after the first PreviousTagSize.
    qint64 pos = headerSize + 4;
    if (pos > d.size())
        return false;
    f.header = d.left(int(pos));
    qint64 lastMs = 0;
    // Stands in when no two video tags give a usable gap. As it is never zero, durationMs is above
    // zero too, and a loop offset above zero reliably means a later pass.
    qint64 frameMs = 40;
    bool seenMedia = false;
    while (pos + 11 <= d.size()) {
        const uchar* t = p + pos;
        const int type = t[0] & 0x1f;
        const qint64 dataSize = be24(t + 1);
        // The low 24 bits come first and the top 8 bits in a byte of their own: 00 00 28 followed
        // by 01 is 40 + 16777216 = 16777256 ms.
        const qint64 ts = qint64(be24(t + 4)) | (qint64(t[7]) << 24);
        const qint64 total = 11 + dataSize + 4;
        // A tag cut off at the end of the file is left out, and the tags before it are still
        // served.
        if (pos + total > d.size())
            break;
        Chunk c;
        c.offset = pos;
        c.size = total;
        c.ms = ts;
        c.flvTag = true;
        // The size checks make sure that bytes 11 and 12 belong to this tag's data before they are
        // used to tell a sequence header from coded media.
        if (type == 18)
            c.config = c.script = true;
        else if (type == 9 && dataSize >= 2 && t[12] == 0 &&
                 ((t[11] & 0x0f) == 7 || (t[11] & 0x0f) == 10 || (t[11] & 0x0f) == 12))
            c.config = true; // AVC or HEVC sequence header
        else if (type == 8 && dataSize >= 2 && (t[11] >> 4) == 10 && t[12] == 0)
            c.config = true; // AAC sequence header
        // Tested before seenMedia is updated, so headers that come ahead of the first media tag do
        // not count as a change midway.
        if (c.config && !c.script && seenMedia)
            f.midStreamHeaders = true;
        if (!c.config)
            seenMedia = true;
        // Must run before lastMs moves on. Video at 0, 40 and 80 ms gives a frame time of 40 and a
        // duration of 120, so the next loop's first frame follows at 120. Backward steps and gaps
        // of a second or more do not change the frame time.
        if (type == 9 && !c.config && ts > lastMs && ts - lastMs < 1000)
            frameMs = ts - lastMs;
        if (type == 9 && !c.config)
            lastMs = qMax(lastMs, ts);
        f.chunks.append(c);
        pos += total;
    }
    f.durationMs = lastMs + frameMs;
    return !f.chunks.isEmpty();
}

// Cuts the file into chunks that each begin at a packet carrying a PCR and run up to the next one.
// A packet without the sync byte rejects the whole file, while an incomplete packet at the end is
// ignored.
bool parseTs(MediaFile& f)
{
    const QByteArray& d = f.data;
    const auto* p = reinterpret_cast<const uchar*>(d.constData());
    const qint64 n = d.size() / 188;
    if (n == 0 || p[0] != 0x47)
        return false;
    qint64 firstPcr = -1;
    qint64 offsetMs = 0; // keeps the send times rising over a PCR discontinuity
    qint64 lastMs = 0;
    Chunk current;
    for (qint64 i = 0; i < n; ++i) {
        const uchar* pk = p + i * 188;
        if (pk[0] != 0x47)
            return false;
        qint64 pcrMs = -1;
        const int afc = (pk[3] >> 4) & 3;
        // The adaptation field must exist, be long enough for the flags byte and the 6-byte PCR,
        // and have its PCR flag set.
        if ((afc & 2) && pk[4] >= 7 && (pk[5] & 0x10)) {
            // The 33-bit base counts at 90 kHz, so dividing by 90 gives milliseconds: 3600 ticks
            // after the first PCR is 40 ms. The finer extension bits are not used.
            const qint64 base = (qint64(pk[6]) << 25) | (qint64(pk[7]) << 17) | (qint64(pk[8]) << 9) |
                                (qint64(pk[9]) << 1) | (pk[10] >> 7);
            if (firstPcr < 0)
                firstPcr = base;
            pcrMs = (base - firstPcr) / 90 + offsetMs;
            // A step of over 100 ms back or 10 s ahead counts as a discontinuity and is placed 40
            // ms after the previous PCR. With lastMs 5000 and a PCR at 60000, offsetMs becomes
            // -54960 and the chunk is due at 5040; a following PCR at 60040 then maps to 5080.
            if (pcrMs < lastMs - 100 || pcrMs > lastMs + 10000) {
                offsetMs += lastMs + 40 - pcrMs;
                pcrMs = lastMs + 40;
            }
            lastMs = pcrMs;
        }
        // Packets ahead of the first PCR form a chunk of their own that keeps time 0, the time the
        // first PCR gets as well.
        if (pcrMs >= 0 && current.size > 0) {
            f.chunks.append(current);
            current = Chunk();
            current.offset = i * 188;
            current.ms = pcrMs;
        } else if (pcrMs >= 0) {
            current.ms = pcrMs;
        }
        current.size += 188;
    }
    // The packets after the last PCR have no later one to close their chunk.
    if (current.size > 0)
        f.chunks.append(current);
    f.durationMs = f.chunks.isEmpty() ? 0 : f.chunks.last().ms;
    return true;
}

} // namespace

// Lives on the server's thread and owns the connections. Except for the two atomics, its members
// are to be touched only there, which is why the front class goes through runOn().
class StreamServerWorker : public QTcpServer
{
    Q_OBJECT
public:
    // State of one connection, allocated on accept and deleted by drop() or the destructor.
    struct Client {
        QPointer<QTcpSocket> socket;
        // Collects partial reads until a blank line ends the request; feed requests are removed
        // from it once complete.
        QByteArray request;
        bool answered = false;
        const MediaFile* file = nullptr;
        bool feed = false;  // an analytics feed connection
        QList<QString> feedPending; // paths of the feed requests not answered yet, in order
        QElapsedTimer lastFeedAnswer;
        int next = 0;
        // Sum of the durations of the passes already finished; 0 during the first pass.
        qint64 loopOffsetMs = 0;
        // Started only for paced streams, so its validity tells pace() and drop() which clients
        // are counted in `active`.
        QElapsedTimer clock;
    };

    QHash<QString, MediaFile> files;
    QList<Client*> clients;
    // Being a child of the worker, the timer moves with it to the other thread.
    QTimer* pacer = new QTimer(this);
    bool tls = false;
    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    QSslKey key;
    StreamServer::Behaviour behaviour = StreamServer::Behaviour::Serve;
    bool paused = false;
    int cutAfterMs = 0;
    int stallAfterMs = 0;
    // Atomic because the front class reads both counters without entering this thread.
    std::atomic<int> active{0};
    std::atomic<int> total{0};
    struct FeedReply {
        QByteArray bytes;
        int pieceSize = 0;
        int pieceGapMs = 0;
    };
    QList<FeedReply> feedReplies;
    // The bodies are never empty here, since setFeedCycle() removes the path instead;
    // answerFeeds() relies on that when it indexes and takes the remainder. `next` belongs to the
    // path, so connections asking for the same path share one rotation.
    struct FeedCycle {
        QList<QByteArray> bodies;
        int intervalMs = 1000;
        int next = 0;
    };
    QHash<QString, FeedCycle> feedCycles;
    QList<QByteArray> feedRequests;
    int feedConnections = 0;

    StreamServerWorker()
    {
        pacer->setInterval(5);
        connect(pacer, &QTimer::timeout, this, &StreamServerWorker::pace);
    }

    // The list is emptied and the signals are cut before abort(), which would otherwise call
    // drop() for clients being deleted here.
    ~StreamServerWorker() override
    {
        const QList<Client*> list = clients;
        clients.clear();
        for (Client* c : list) {
            if (c->socket) {
                c->socket->disconnect(this);
                c->socket->abort();
                delete c->socket;
            }
            delete c;
        }
    }

    // Takes over the accepted descriptor directly, so connections are tracked in `clients` and not
    // in QTcpServer's pending queue. The total also counts connections whose socket setup then
    // fails.
    void incomingConnection(qintptr descriptor) override
    {
        ++total;
        QTcpSocket* socket = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket(this);
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            ssl->setLocalCertificateChain(chain);
            ssl->setPrivateKey(key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            connect(ssl, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), ssl,
                    [ssl](const QList<QSslError>&) { ssl->abort(); });
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        auto* client = new Client;
        client->socket = socket;
        clients.append(client);
        connect(socket, &QTcpSocket::readyRead, this, [this, client] { onRead(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client); });
    }

    // Runs for every arrival of bytes and sorts the connection once: feed, refused, not found,
    // plain or paced. Feed connections branch off before `behaviour` is looked at, so stalling and
    // refusing apply to media requests only.
    void onRead(Client* c)
    {
        if (!c->socket)
            return;
        c->request += c->socket->readAll();
        // Only the start of the request is needed. If it arrives in pieces, the test is repeated
        // with the next read, because an incomplete request goes no further than the blank-line
        // check below.
        if (!c->answered && isFeedRequest(c->request)) {
            c->feed = true;
            c->answered = true;
            ++feedConnections;
        }
        if (c->feed) {
            takeFeedRequests(c);
            return;
        }
        if (c->answered || !c->request.contains("\r\n\r\n")) {
            // Caps what one connection can pile up, both in an unfinished request and in bytes
            // sent after the answer. The abort leads to drop(), which deletes `c`, so it must not
            // be used afterwards.
            if (c->request.size() > 65536)
                c->socket->abort();
            return;
        }
        if (behaviour == StreamServer::Behaviour::Stall)
            return; // read, never answered
        c->answered = true;
        if (behaviour == StreamServer::Behaviour::Refuse) {
            reply(c, "503 Service Unavailable");
            return;
        }
        const QList<QByteArray> line = c->request.left(c->request.indexOf("\r\n")).split(' ');
        QString name = line.size() >= 2 ? QString::fromUtf8(line.at(1)) : QString();
        // A proxy request names the whole address: keep its path only.
        if (name.contains("://"))
            name = QUrl(name).path();
        // "GET /demo.flv?x=1 HTTP/1.1" ends up as "demo.flv", the form in which files are
        // registered.
        name = name.section('?', 0, 0);
        if (name.startsWith('/'))
            name.remove(0, 1);
        if (line.value(0) != "GET" || !files.contains(name)) {
            reply(c, "404 Not Found", "<html><head><title>404 Not Found</title></head>"
                                      "<body><h1>404 Not Found</h1></body></html>\r\n");
            return;
        }
        const MediaFile& f = files[name];
        c->file = &f;
        if (f.mode == StreamServer::Mode::Plain) {
            // The whole body goes out at once. The clock stays unstarted, so pace() skips this
            // client and it is not counted as active; disconnectFromHost() closes after the
            // buffered bytes are written.
            c->socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             QByteArray::number(f.data.size()) + "\r\nConnection: close\r\n\r\n");
            c->socket->write(f.data);
            c->socket->disconnectFromHost();
            return;
        }
        // No length is announced: the end of the stream is the closing of the connection.
        c->socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: ") +
                         (f.mode == StreamServer::Mode::PacedFlv ? "video/x-flv" : "video/mp2t") +
                         "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
        if (f.mode == StreamServer::Mode::PacedFlv)
            c->socket->write(f.header);
        // Starting the clock and raising `active` belong together, as drop() lowers the count for
        // a client with a valid clock. The direct pace() call sends the opening chunks without
        // waiting for a tick; it may drop clients, so it comes last.
        c->clock.start();
        ++active;
        pace();
    }

    static bool isFeedRequest(const QByteArray& request)
    {
        return request.startsWith("GET /va/");
    }

    // The decoded path of a request's target, without the query.
    static QString requestPath(const QByteArray& request)
    {
        // A request line without a second word gives an empty path.
        const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
        return QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    }

    // Splits complete requests off the connection's bytes and answers them.
    void takeFeedRequests(Client* c)
    {
        int end = 0;
        // Several requests may arrive in one read. Each is taken to end at its blank line, without
        // a body.
        while ((end = c->request.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray request = c->request.left(end + 4);
            feedRequests << request;
            c->feedPending << requestPath(request);
            c->request.remove(0, end + 4);
        }
        // What remains here is one unfinished request. `c` may be gone after the abort, and
        // answerFeeds() goes through the client list afresh.
        if (c->request.size() > 65536 && c->socket)
            c->socket->abort();
        answerFeeds();
    }

    // Answers each connection's requests in their order: a path with a
    // cycle from it once the connection's interval has passed (the pacer
    // comes back to it), any other from the queued replies.
    void answerFeeds()
    {
        for (Client* c : qAsConst(clients)) {
            while (c->feed && c->socket && !c->feedPending.isEmpty()) {
                const auto cycle = feedCycles.find(c->feedPending.first());
                if (cycle != feedCycles.end()) {
                    // The timer is invalid before the first answer, so that one goes out at once.
                    // Waiting here also holds back the later requests of the same connection,
                    // which keeps the answers in order.
                    if (c->lastFeedAnswer.isValid() && c->lastFeedAnswer.elapsed() < cycle->intervalMs)
                        break;
                    const QByteArray body = cycle->bodies.at(cycle->next);
                    cycle->next = (cycle->next + 1) % cycle->bodies.size();
                    c->socket->write(StreamServer::feedReply(body));
                } else if (!feedReplies.isEmpty()) {
                    sendFeedReply(c->socket, feedReplies.takeFirst());
                } else {
                    // With no reply queued the request stays pending until queueFeedReply() or
                    // setFeedCycle() comes back to it.
                    break;
                }
                c->feedPending.removeFirst();
                c->lastFeedAnswer.start();
            }
        }
    }

    // Splits a reply to imitate slow delivery: 10 bytes in pieces of 4 with a gap of 50 ms go out
    // as 4, 4 and 2 bytes at 0, 50 and 100 ms. A piece size of zero or less, or one that covers
    // the reply, sends it whole.
    void sendFeedReply(QTcpSocket* socket, const FeedReply& r)
    {
        if (r.pieceSize <= 0 || r.pieceSize >= r.bytes.size()) {
            socket->write(r.bytes);
            return;
        }
        // The socket can be deleted before the last timer fires; the guarded pointer then reads
        // null and the piece is skipped.
        QPointer<QTcpSocket> target(socket);
        for (int at = 0, i = 0; at < r.bytes.size(); at += r.pieceSize, ++i) {
            QTimer::singleShot(r.pieceGapMs * i, this, [target, piece = r.bytes.mid(at, r.pieceSize)] {
                if (target) {
                    target->write(piece);
                    target->flush();
                }
            });
        }
    }

    void reply(Client* c, const QByteArray& status, const QByteArray& html = QByteArray())
    {
        c->socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(html.size())
                         + (html.isEmpty() ? "" : "\r\nContent-Type: text/html") + "\r\nConnection: close\r\n\r\n"
                         + html);
        c->socket->disconnectFromHost();
    }

    // May be called again for a client that is already deleted: removeOne() compares the pointer
    // without following it, and the second call ends there.
    void drop(Client* c)
    {
        if (!clients.removeOne(c))
            return;
        if (c->file && c->clock.isValid())
            --active;
        if (c->socket) {
            c->socket->disconnect(this);
            // Deferred because this can run inside a signal of the same socket.
            c->socket->deleteLater();
        }
        delete c;
    }

    void cut(Client* c)
    {
        if (c->socket)
            c->socket->abort(); // emits disconnected -> drop
        // Normally finds nothing left to do after abort(); it covers a client whose socket is gone
        // or sent no signal.
        drop(c);
    }

    void pace()
    {
        if (!feedCycles.isEmpty())
            answerFeeds();
        // Cutting a client changes `clients`, so the loop walks a copy. The contains() test must
        // come first, as an entry of the copy may already have been deleted.
        const QList<Client*> list = clients;
        for (Client* c : list) {
            if (!clients.contains(c) || !c->socket || !c->file || !c->clock.isValid())
                continue;
            const qint64 now = c->clock.elapsed();
            if (cutAfterMs > 0 && now >= cutAfterMs) {
                cut(c);
                continue;
            }
            // The clock runs on while nothing is sent, so after a pause the overdue chunks go out
            // in one burst. The buffer limit of 4 MiB makes a slow reader wait instead of letting
            // unsent data grow.
            if (paused || (stallAfterMs > 0 && now >= stallAfterMs) || c->socket->bytesToWrite() > 4 * 1024 * 1024)
                continue;
            const MediaFile& f = *c->file;
            while (c->socket && c->next < f.chunks.size()) {
                const Chunk& k = f.chunks.at(c->next);
                const bool startup = c->loopOffsetMs == 0 && k.config;
                // Script tags go once per connection; sequence headers too,
                // unless the file changes them midway: then every loop
                // repeats them in their places.
                if (c->loopOffsetMs > 0 && k.config && (k.script || !f.midStreamHeaders)) {
                    ++c->next;
                } else if (startup || k.ms + c->loopOffsetMs <= now) {
                    // Later passes need rising timestamps: a tag at 40 ms with an offset of 120 is
                    // sent as 160. mid() makes a copy, so the stored file keeps its own times for
                    // other clients.
                    if (k.flvTag && c->loopOffsetMs > 0) {
                        QByteArray tag = f.data.mid(int(k.offset), int(k.size));
                        const qint64 ts = k.ms + c->loopOffsetMs;
                        tag[4] = char((ts >> 16) & 0xff);
                        tag[5] = char((ts >> 8) & 0xff);
                        tag[6] = char(ts & 0xff);
                        tag[7] = char((ts >> 24) & 0xff);
                        c->socket->write(tag);
                    } else {
                        c->socket->write(f.data.constData() + k.offset, k.size);
                    }
                    ++c->next;
                } else {
                    break;
                }
            }
            if (c->next >= f.chunks.size()) {
                // Only FLV starts over; a transport stream is closed at its end even if `loop` is
                // set.
                if (f.loop && f.mode == StreamServer::Mode::PacedFlv) {
                    c->next = 0;
                    c->loopOffsetMs += f.durationMs;
                } else {
                    c->socket->disconnectFromHost();
                }
            }
        }
    }

    bool startListening(quint16 port)
    {
        // Binds to the loopback address only. Port 0 lets the system choose, and port() then tells
        // which.
        if (!listen(QHostAddress::LocalHost, port))
            return false;
        pacer->start();
        return true;
    }

    void cutAllClients()
    {
        const QList<Client*> list = clients;
        for (Client* c : list)
            cut(c);
    }
};

namespace {
// Runs `work` on the worker's thread and waits for it. Waits with a standard
// future (rather than a blocking queued call) so that thread checkers see the
// hand-over.
void runOn(QObject* worker, const std::function<void()>& work)
{
    // Must not be called from the worker's own thread: the queued closure could not run while this
    // waits. Because the caller is blocked until the work is done, closures may capture its locals
    // by reference.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::atomic<bool> posted{false};
    posted.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        worker,
        [&] {
            (void)posted.load(std::memory_order_acquire);
            work();
            done.set_value();
        },
        Qt::QueuedConnection);
    finished.wait();
}
} // namespace

// The worker is created without a parent because moveToThread() does not move an object that has
// one.
StreamServer::StreamServer(QObject* parent) : QObject(parent), thread(new QThread), worker(new StreamServerWorker)
{
    worker->moveToThread(thread);
    thread->start();
}

StreamServer::~StreamServer()
{
    // Sockets and timer must be destroyed on the thread they live on, and the closure needs a
    // running event loop, so this comes before quit().
    runOn(worker, [w = worker] { delete w; });
    thread->quit();
    thread->wait(5000);
    delete thread;
}

bool StreamServer::addFile(const QString& name, const QString& filePath, Mode mode, bool loop)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return addData(name, file.readAll(), mode, loop);
}

// Parsing happens before the hand-over: a file that fails never reaches the worker, and an entry
// already registered under that name stays. Plain data is accepted unparsed.
bool StreamServer::addData(const QString& name, const QByteArray& data, Mode mode, bool loop)
{
    MediaFile f;
    f.mode = mode;
    f.loop = loop;
    f.data = data;
    bool ok = true;
    if (mode == Mode::PacedFlv)
        ok = parseFlv(f);
    else if (mode == Mode::PacedTs)
        ok = parseTs(f);
    if (!ok)
        return false;
    runOn(worker, [this, name, f] { worker->files.insert(name, f); });
    return true;
}

bool StreamServer::listen(quint16 port)
{
    bool ok = false;
    runOn(worker, [&] { ok = worker->startListening(port); });
    return ok;
}

// Loads a PEM certificate chain and an RSA key. Nothing changes on the worker until both are
// usable.
bool StreamServer::listenTls(const QString& certificatePem, const QString& keyPem, quint16 port)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificatePem);
    QFile keyFile(keyPem);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return false;
    tls = true;
    bool ok = false;
    runOn(worker, [&] {
            // Set before listening starts, so the very first connection is already encrypted.
            worker->tls = true;
            worker->chain = chain;
            worker->key = key;
            ok = worker->startListening(port);
        });
    return ok;
}

quint16 StreamServer::port() const
{
    quint16 p = 0;
    runOn(worker, [&] { p = worker->serverPort(); });
    return p;
}

// Needs a successful listen first, since the port is asked from the running server.
QString StreamServer::url(const QString& name) const
{
    return QString("%1://127.0.0.1:%2/%3").arg(tls ? "https" : "http").arg(port()).arg(name);
}

// Looked at when a media request is complete; streams already running go on.
void StreamServer::setBehaviour(Behaviour behaviour)
{
    runOn(worker, [=] { worker->behaviour = behaviour; });
}

void StreamServer::setPaused(bool paused)
{
    runOn(worker, [=] { worker->paused = paused; });
}

void StreamServer::cutAll()
{
    runOn(worker, [=] { worker->cutAllClients(); });
}

void StreamServer::close()
{
    // Both steps run in one closure, so no connection can slip in between them. Registered files
    // and feed cycles are kept.
    runOn(worker, [=] {
        worker->close();
        worker->cutAllClients();
    });
}

// Counted for each connection from the start of its own stream; 0 turns it off.
void StreamServer::setCutAfterMs(int ms)
{
    runOn(worker, [=] { worker->cutAfterMs = ms; });
}

void StreamServer::setStallAfterMs(int ms)
{
    runOn(worker, [=] { worker->stallAfterMs = ms; });
}

void StreamServer::queueFeedReply(const QByteArray& bytes, int pieceSize, int pieceGapMs)
{
    runOn(worker, [=] {
        worker->feedReplies.append({bytes, pieceSize, pieceGapMs});
        // Serves a request that has been waiting for a reply.
        worker->answerFeeds();
    });
}

// Without a "Connection: close" header the connection stays open for the next feed request.
QByteArray StreamServer::feedReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// An empty list removes the cycle, after which requests for the path draw on the queued replies.
// Setting a path again starts at its first body.
void StreamServer::setFeedCycle(const QString& path, const QList<QByteArray>& bodies, int intervalMs)
{
    runOn(worker, [=] {
        if (bodies.isEmpty()) {
            worker->feedCycles.remove(path);
            return;
        }
        worker->feedCycles.insert(path, {bodies, qMax(0, intervalMs), 0});
        worker->answerFeeds();
    });
}

bool StreamServer::parseFeedFile(const QByteArray& json, QMap<QString, QList<QByteArray>>* cycles, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QString("not JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        return fail("not a JSON object of feed paths");
    // Filled on the side and copied out only at the end, so a bad file leaves the caller's map as
    // it was.
    QMap<QString, QList<QByteArray>> read;
    const QJsonObject paths = document.object();
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        if (!it.key().startsWith("/va/"))
            return fail(QString("\"%1\" is no feed path (\"/va/...\")").arg(it.key()));
        const QJsonArray bodies = it.value().toArray();
        if (!it.value().isArray() || bodies.isEmpty())
            return fail(QString("\"%1\" has no list of bodies").arg(it.key()));
        QList<QByteArray>& list = read[it.key()];
        for (const QJsonValue& body : bodies) {
            // Bodies are written out again in compact form, so the file's own spacing is not kept.
            if (body.isObject())
                list << QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
            else if (body.isArray())
                list << QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
            else
                return fail(QString("a body of \"%1\" is neither an object nor an array").arg(it.key()));
        }
    }
    if (cycles)
        *cycles = read;
    return true;
}

// Returns a copy of every complete feed request received so far, headers included, in order of
// arrival.
QList<QByteArray> StreamServer::feedRequests() const
{
    QList<QByteArray> requests;
    runOn(worker, [&] { requests = worker->feedRequests; });
    return requests;
}

int StreamServer::feedConnections() const
{
    int count = 0;
    runOn(worker, [&] { count = worker->feedConnections; });
    return count;
}

// Counts paced media streams only, not feeds or plain downloads.
int StreamServer::activeClients() const
{
    return worker->active.load();
}

int StreamServer::totalConnections() const
{
    return worker->total.load();
}

#include "streamserver.moc"
