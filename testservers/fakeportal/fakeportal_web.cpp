// The portal's web pages, as far as the client's browser windows use them:
// the login form, the start page, a camera's archive view, a file to
// download, the embedded camera map and the object plan. They need no
// SessionID (the web session is the browser's own).
//
//   POST /login?t=N            User[Login], User[Password], returnUrl: 302 to
//                              returnUrl when the user is known, else a page
//                              saying the login failed
//   /account/admin/cameras.html  the start page: links to every camera's
//                              archive view, a closing link, a file, a new tab
//                              and a pop-up
//   /account/camera/<id>/view.html?time=...  a camera's archive view
//   /files/report.txt          a file offered for download (state "webFile")
//   /account/map/embed         links "#cams,<ids of the state's cameras>", "#"
//                              and "#close"
//   /account/schema/           a plan with a "#close" link

#include "fakeportal.h"

#include <QJsonArray>

namespace fakeportal {

namespace {

Reply page(const QString& title, const QString& body)
{
    return Reply::raw(QString("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                              "<body>%2</body></html>")
                          .arg(title, body)
                          .toUtf8(),
                      200, "text/html; charset=utf-8");
}

} // namespace

void FakePortal::installWebPages()
{
    for (const char* path : {"/login", "/account/admin/cameras.html", "/files/report.txt", "/account/map/embed",
                             "/account/schema/", "/site/done", "/site/tab", "/site/popup", "/favicon.ico"}) {
        if (!openPaths.contains(path))
            openPaths << path;
    }

    setRoute("/login", [this](const Request& r) {
        const QJsonObject user = findUserByLogin(r.field("User[Login]"));
        if (r.method != "POST" || user.isEmpty() || user.value("password").toString() != r.field("User[Password]"))
            return page("Вход", "<p id=\"failed\">Неверный логин или пароль</p>");
        Reply reply = Reply::redirect(r.field("returnUrl"));
        reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("portal-web=1; Path=/; HttpOnly")));
        return reply;
    });

    setRoute("/account/admin/cameras.html", [this](const Request&) {
        const QString time = m_state.value("webArchiveTime").toString("2021-03-04+05:06:07");
        QString links;
        for (const QJsonValue& v : m_state.value("cameras").toArray()) {
            const int id = v.toObject().value("CameraID").toInt();
            const QString path = QString("/account/camera/%1/view.html").arg(id);
            if (!openPaths.contains(path)) {
                openPaths << path;
                setRoute(path, [](const Request& r) { return page("Архив", "<p>" + r.path + "</p>"); });
            }
            links += QString("<p><a id=\"archive-%1\" href=\"%2?time=%3\">%4</a></p>")
                         .arg(id)
                         .arg(path, time, v.toObject().value("Name").toString().toHtmlEscaped());
        }
        return page("Камеры",
                    "<h1>Камеры</h1>" + links
                        + "<p><a id=\"file\" href=\"/files/report.txt\">Отчёт</a></p>"
                          "<p><a id=\"close\" href=\"/site/done?referer=close\">Готово</a></p>"
                          "<p><a id=\"tab\" href=\"/site/tab\" target=\"_blank\">Вкладка</a></p>"
                          "<p><a id=\"popup\" href=\"#\" onclick=\"window.open('/site/popup', 'popup', "
                          "'width=300,height=200'); return false;\">Окно</a></p>");
    });
    setRoute("/site/done", [](const Request&) { return page("Готово", "<p>done</p>"); });
    setRoute("/site/tab", [](const Request&) { return page("Вкладка", "<p>tab</p>"); });
    setRoute("/site/popup", [](const Request&) { return page("Окно", "<p>popup</p>"); });
    setRoute("/favicon.ico", [](const Request&) { return Reply::raw("", 404); });

    setRoute("/files/report.txt", [this](const Request&) {
        Reply reply = Reply::raw(m_state.value("webFile").toString("отчёт за день\n").toUtf8(), 200,
                                 "application/octet-stream");
        reply.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"report.txt\"")));
        return reply;
    });

    setRoute("/account/map/embed", [this](const Request&) {
        QStringList ids;
        for (const QJsonValue& v : m_state.value("cameras").toArray())
            ids << QString::number(v.toObject().value("CameraID").toInt());
        return page("Карта", QString("<div id=\"map\">Карта камер</div>"
                                     "<p><a id=\"cams\" href=\"#cams,%1\">Камеры на карте</a></p>"
                                     "<p><a id=\"none\" href=\"#\">Ничего</a></p>"
                                     "<p><a id=\"close\" href=\"#close\">Закрыть</a></p>")
                                 .arg(ids.join(',')));
    });
    setRoute("/account/schema/", [](const Request&) {
        return page("План", "<div id=\"plan\">План объекта</div><p><a id=\"close\" href=\"#close\">Закрыть</a></p>");
    });
}

} // namespace fakeportal
