#pragma once

// The update service and its file host, for tests: plain HTTP/1.1 on
// 127.0.0.1. It answers the three update-service calls from a configurable
// offer and serves update files by path, each with a behaviour that shows one
// way a download can go wrong.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

namespace fakeupdate {

struct Request
{
    QString method;
    QString path;                             // without the query
    QString target;                           // as on the request line
    QList<QPair<QString, QString>> fields;    // decoded form fields, in order
    QString field(const QString& name) const; // null when absent
    bool has(const QString& name) const;
};

struct File
{
    enum Kind {
        Normal,     // 200 with the body
        NotFound,   // 404
        Redirect,   // 302 to `location`, with a small body of its own
        Truncated,  // announces the whole body, sends half of it and closes
    };
    Kind kind = Normal;
    QByteArray body;
    QString location;
    int chunkSize = 0;   // > 0: body sent in pieces of this size (progress in steps)
};

class FakeUpdateService : public QTcpServer
{
    Q_OBJECT
public:
    explicit FakeUpdateService(QObject* parent = nullptr);
    ~FakeUpdateService() override;

    bool start();
    QString baseUrl() const;   // "http://127.0.0.1:<port>"

    // The reply of /api/checkWinClientUpdate (an empty object: no offer).
    QJsonObject offer;
    // When set, /api/checkWinClientUpdate answers this text instead (not JSON).
    QByteArray rawCheckReply;
    QString history = "<p>Изменения</p>";
    bool feedbackResult = true;

    void setFile(const QString& path, const File& file);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QString& path) const;
    int count(const QString& path) const { return requests(path).size(); }
    void clearRequests() { m_requests.clear(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void onReadyRead(Connection* connection);
    void answer(Connection* connection, const Request& request);

    QHash<QString, File> m_files;
    QList<Request> m_requests;
};

} // namespace fakeupdate
