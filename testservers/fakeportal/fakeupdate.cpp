/*
 * Adds update-check, history, feedback and file-download routes to the portal; the three API
 * handlers read this object's members on every request, so a test can change the answers between
 * calls.
 */
#include "fakeupdate.h"

namespace fakeportal {

FakeUpdateService::FakeUpdateService(QObject* parent) : FakePortal(parent)
{
    openPaths << "/api/checkWinClientUpdate" << "/api/getWinClientHistory" << "/api/uploadWinClientFeedback";
    setRoute("/api/checkWinClientUpdate", [this](const Request&) {
        // A non-empty raw body wins over the offer and goes out as text/plain with status 200, so
        // it need not be JSON.
        if (!rawCheckReply.isEmpty())
            return Reply::raw(rawCheckReply);
        return Reply::json(offer);
    });
    setRoute("/api/getWinClientHistory",
             [this](const Request&) { return Reply::json(QJsonObject{{"History", history}}); });
    setRoute("/api/uploadWinClientFeedback",
             [this](const Request&) { return Reply::json(QJsonObject{{"Result", feedbackResult}}); });
}

void FakeUpdateService::setFile(const QString& path, const File& file)
{
    openPaths << path;
    // The handler holds its own copy of the file, so later changes to the caller's object don't
    // reach it.
    setRoute(path, [file](const Request&) {
        Reply reply;
        switch (file.kind) {
        case File::NotFound:
            return Reply::raw("not found", 404);
        case File::Redirect:
            return Reply::redirect(file.location);
        case File::Truncated:
            reply = Reply::raw(file.body, 200, "application/octet-stream");
            reply.truncated = true;
            return reply;
        case File::Normal:
            break;
        }
        reply = Reply::raw(file.body, 200, "application/octet-stream");
        // Truncated replies have already returned, so they keep chunkSize 0.
        reply.chunkSize = file.chunkSize;
        return reply;
    });
}

} // namespace fakeportal
