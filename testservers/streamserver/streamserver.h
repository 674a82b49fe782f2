#pragma once

// A stream server for tests and demos: serves media files over HTTP or HTTPS
// on 127.0.0.1 to any number of clients, paced as a live camera would send
// them, and can be told to misbehave (stall, cut, refuse).
//
//   StreamServer server;
//   server.addFile("cam1.flv", "/tmp/fixtures/h264_aac.flv");            // paced FLV, looping
//   server.addFile("cam2.ts", "/tmp/fixtures/h265.ts", StreamServer::Mode::PacedTs);
//   QVERIFY(server.listen());                 // or listenTls(certPem, keyPem)
//   QString url = server.url("cam1.flv");     // "http://127.0.0.1:PORT/cam1.flv"
//   server.setBehaviour(StreamServer::Behaviour::Stall);   // next clients never get an answer
//   server.setPaused(true);                   // running streams stop sending, connections stay open
//   server.cutAll();                          // running streams are cut at once (TCP close)
//   server.setCutAfterMs(2000);               // each stream is cut 2 s after it began
//   server.setStallAfterMs(5000);             // each stream goes silent 5 s after it began, connection kept
//   server.close(); server.listen(port);      // the server goes away, and comes back on its port
//
// Modes:
//  - PacedFlv: the FLV header, the script tag and the sequence headers (AAC,
//    and AVC/HEVC under video codec id 7, 10 or 12) go out at once, every
//    other tag when its timestamp is due (relative to the start of the
//    connection). Looping rewrites the timestamps so that they keep rising;
//    the script tag and the sequence headers are not sent again, unless the
//    file changes its sequence headers midway (a new picture size): then
//    each loop repeats them where they stand.
//  - PacedTs: MPEG-TS, each run of packets sent when its PCR is due (a PCR
//    that jumps, as in joined files, continues from the previous one); no
//    looping (the connection closes at the end of the file).
//  - Plain: the whole file at once with a Content-Length, then close.
//
// Requests: "GET /<name>[?query] HTTP/1.x", or the absolute form a client
// sends to an HTTP proxy ("GET http://any.host/<name> HTTP/1.x"), so the
// server also stands in for a proxy; an unknown name gets 404 with a small
// HTML page, as web servers answer.
//
// Analytics feed: a GET whose path begins with "/va/" is a keep-alive feed
// request on the same port. Each request takes the next reply queued with
// queueFeedReply (raw bytes, so a test may send anything); a request with no
// reply queued waits until one is.
//   server.queueFeedReply(StreamServer::feedReply("{\"In\":1}"));
//   server.queueFeedReply(bytes, 1, 5);       // one byte at a time, 5 ms apart
//   server.feedRequests();                    // the raw requests received
//
// A path may instead have a cycle of bodies (setFeedCycle): its requests take
// the bodies in turn, over and over, each answer on a connection at least the
// interval after the previous one there, so that a demo camera's states
// change over time. Such paths never take the queued replies.
//   server.setFeedCycle("/va/cam1.flv", {"[{\"PTS\":0}]", "[]"}, 1000);
//
// All
// calls are thread-safe; the server runs on a thread of its own, so a test
// may block its own thread without stalling the streams.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class StreamServerWorker;
class QThread;

class StreamServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { PacedFlv, PacedTs, Plain };
    enum class Behaviour {
        Serve,  // normal
        Stall,  // accept, read the request, never answer
        Refuse, // answer "503 Service Unavailable" and close
    };

    explicit StreamServer(QObject* parent = nullptr);
    ~StreamServer() override;

    // Registers `filePath` under `name` (the URL path without the slash).
    // Returns false when the file cannot be read or parsed.
    bool addFile(const QString& name, const QString& filePath, Mode mode = Mode::PacedFlv, bool loop = true);
    // The same for bytes already in memory (an FLV written by a test).
    bool addData(const QString& name, const QByteArray& data, Mode mode = Mode::PacedFlv, bool loop = true);

    // Starts listening on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    // The same over TLS with a PEM certificate (chain) and private key.
    bool listenTls(const QString& certificatePem, const QString& keyPem, quint16 port = 0);
    quint16 port() const;
    // "http(s)://127.0.0.1:PORT/name".
    QString url(const QString& name) const;

    // Applies to connections accepted from now on.
    void setBehaviour(Behaviour behaviour);
    // Stops (true) or resumes sending on every stream, keeping connections.
    void setPaused(bool paused);
    // Closes every open stream connection at once.
    void cutAll();
    // Stops listening and cuts every stream: the server is gone until
    // listen() is called again (the same port may be given).
    void close();
    // Cuts each stream this many ms after it began (0: never).
    void setCutAfterMs(int ms);
    // Each stream sends nothing more this many ms after it began, and keeps
    // its connection open (0: never), as a camera that hangs.
    void setStallAfterMs(int ms);

    // Queues the answer to the next analytics feed request: `bytes` at once,
    // or in pieces of `pieceSize` bytes `pieceGapMs` apart.
    void queueFeedReply(const QByteArray& bytes, int pieceSize = 0, int pieceGapMs = 0);
    // An "HTTP/1.1 200 OK" reply with a Content-Length and `body`.
    static QByteArray feedReply(const QByteArray& body);
    // Every feed request received (the raw bytes of each, in order), and the
    // connections that carried feed requests.
    QList<QByteArray> feedRequests() const;
    int feedConnections() const;

    // Answers feed requests for `path` (the decoded request path without its
    // query, e.g. "/va/cam1.flv") with `bodies` in turn, cycling; on one
    // connection an answer goes no sooner than `intervalMs` after the
    // previous one. The counting is per path, over all connections. An
    // empty list removes the cycle.
    void setFeedCycle(const QString& path, const QList<QByteArray>& bodies, int intervalMs = 1000);
    // Reads a feed file: a JSON object mapping feed paths ("/va/...") to
    // non-empty arrays of bodies (each a JSON object or array, sent as
    // compact JSON). False with a reason in `error` for anything else.
    static bool parseFeedFile(const QByteArray& json, QMap<QString, QList<QByteArray>>* cycles,
                              QString* error = nullptr);

    // Stream connections open now, and connections accepted so far.
    int activeClients() const;
    int totalConnections() const;

private:
    QThread* thread;
    StreamServerWorker* worker;
    bool tls = false;
};
