#pragma once

// The update service and its file host, for tests: the fake portal with the
// three update-service calls (no session needed) answered from a configurable
// offer, and update files served by path, each with a behaviour that shows
// one way a download can go wrong.

#include "fakeportal.h"

namespace fakeportal {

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

class FakeUpdateService : public FakePortal
{
    Q_OBJECT
public:
    explicit FakeUpdateService(QObject* parent = nullptr);

    // The reply of /api/checkWinClientUpdate (an empty object: no offer).
    QJsonObject offer;
    // When set, /api/checkWinClientUpdate answers this text instead (not JSON).
    QByteArray rawCheckReply;
    QString history = "<p>Изменения</p>";
    bool feedbackResult = true;

    void setFile(const QString& path, const File& file);
};

} // namespace fakeportal
