// Benchmark of the main window with a large account: the longest time its
// GUI thread does not come back to the event loop, at start and on grid
// switches.
//
//   vantrel-windowbench [--cameras N] [--per-object N] [--switches N] [--settle S] [--slowest]
//
// A fake portal on 127.0.0.1 lists N cameras (2000 by default), `--per-object`
// of them to an object ("Объект 1", ...; 0: no objects). Their streams point
// at a closed port of 127.0.0.1, so the players fail at once and quietly:
// what is measured is the window, not video. A 2 ms heartbeat timer in the
// GUI thread notes every gap between its ticks; the longest gap is the
// longest stall the operator would see.
//
// 1. Start: the window is made, shown and started (camera list, pages,
//    sidebar, grid) as after a login; the stall is the longest of the
//    constructor and the gaps until `--settle` seconds have passed.
// 2. Grid switches: the 1x1 and the 2x2 buttons clicked in turn, `--switches`
//    times each; per kind the longest stall of each switch until it settles.
//
// --slowest also names, per case, the slowest event delivered (its receiver
// and event type) and the time of the click itself: where a stall comes from.

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "apiclient.h"
#include "fakeportal.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "procstats.h"
#include "testcameras.h"
#include "testenv.h"

namespace {

void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The application, noting the slowest event it delivered (outside nested
// deliveries): what held the thread up.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool tracing = false;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!tracing)
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        ++depth;
        const QString what = depth == 1 ? QString("%1 \"%2\", event %3")
                                              .arg(receiver->metaObject()->className(), receiver->objectName())
                                              .arg(int(event->type()))
                                        : QString();
        const bool done = QApplication::notify(receiver, event);
        --depth;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (depth == 0 && ms > slowest_ms) {
            slowest_ms = ms;
            slowest = what;
        }
        return done;
    }
    // The slowest event since the last call, as "ms: receiver, event type".
    QString takeSlowest()
    {
        const QString text = QString("%1 ms: %2").arg(slowest_ms, 0, 'f', 0).arg(slowest);
        slowest_ms = 0;
        slowest.clear();
        return text;
    }

private:
    int depth = 0;
    double slowest_ms = 0;
    QString slowest;
};

// The longest gap between two ticks of a fast timer of this thread.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    // Starts a new measure; returns the longest gap (ms) of the last one.
    double reset()
    {
        const double ms = double(longest) / 1e6;
        longest = 0;
        last = clock.nsecsElapsed();
        return ms;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void usage()
{
    std::fprintf(stderr, "usage: vantrel-windowbench [--cameras N] [--per-object N] [--switches N] [--settle S] [--slowest]\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Settings of this run only, in a home of its own (the tests' way).
    testenv::isolate();
    qInstallMessageHandler(quietMessages);
    TimedApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");

    int cameraCount = 2000;
    int perObject = 50;
    int switches = 5;
    double settleS = 3;
    bool slowest = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == "--cameras" && hasValue)
            cameraCount = args.at(++i).toInt();
        else if (a == "--per-object" && hasValue)
            perObject = args.at(++i).toInt();
        else if (a == "--switches" && hasValue)
            switches = args.at(++i).toInt();
        else if (a == "--settle" && hasValue)
            settleS = args.at(++i).toDouble();
        else if (a == "--slowest")
            slowest = true;
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (cameraCount < 1 || perObject < 0 || switches < 1 || settleS <= 0) {
        usage();
        return 2;
    }

    app.tracing = slowest;

    QJsonArray cameras;
    for (int id = 1; id <= cameraCount; ++id) {
        QJsonObject extra;
        if (perObject > 0)
            extra.insert("AccountObjectName", QString("Объект %1").arg((id - 1) / perObject + 1));
        cameras.append(cameraRecord(id, QString("Камера %1").arg(id), QString("http://127.0.0.1:9/live/%1.flv").arg(id),
                                    extra));
    }
    fakeportal::FakePortal portal;
    if (!portallogin::startAndLogIn(portal, cameras)) {
        std::fprintf(stderr, "cannot start the fake portal or log in\n");
        return 1;
    }

    std::printf("Main window with %d cameras (%s), Qt platform %s\n", cameraCount,
                perObject > 0 ? qPrintable(QString("%1 per object").arg(perObject)) : "no objects",
                qPrintable(QGuiApplication::platformName()));
    std::printf("Longest GUI thread stall, ms (a frame at 60 Hz is 16.7 ms)\n\n");
    std::fflush(stdout);

    Heartbeat heartbeat;
    QElapsedTimer made;
    made.start();
    auto window = std::make_unique<MainWindow>(nullptr, MainWindow::StartUp::Later);
    window->resize(1600, 900);
    window->show();
    const double constructed = double(made.nsecsElapsed()) / 1e6;
    heartbeat.reset();
    QTimer::singleShot(0, window.get(), [&window] { window->start(); });
    pump(int(settleS * 1000));
    const double startStall = std::max(constructed, heartbeat.reset());
    if (slowest)
        std::printf("start: slowest event %s\n", qPrintable(app.takeSlowest()));

    QPushButton* single = nullptr;
    QPushButton* quad = nullptr;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const QString grid = button->property("grid").toString();
        if (grid == "[1, 1, 0, 0]")
            single = button;
        else if (grid == "[2, 2, 0, 0]")
            quad = button;
    }
    if (!single || !quad) {
        std::fprintf(stderr, "no 1x1 or 2x2 grid button\n");
        return 1;
    }
    std::vector<double> toSingle;
    std::vector<double> toQuad;
    for (int i = 0; i < switches; ++i) {
        for (QPushButton* button : {single, quad}) {
            heartbeat.reset();
            QElapsedTimer clicked;
            clicked.start();
            button->click();
            const double inClick = double(clicked.nsecsElapsed()) / 1e6;
            pump(int(settleS * 1000 / 2));
            (button == single ? toSingle : toQuad).push_back(std::max(inClick, heartbeat.reset()));
            if (slowest)
                std::printf("switch to %s: click %.0f ms, slowest event %s\n", button == single ? "1x1" : "2x2",
                            inClick, qPrintable(app.takeSlowest()));
        }
    }
    std::printf("| case | longest stall, ms | median, ms |\n|---|---|---|\n");
    std::printf("| start (construct, show, start; %.1f s) | %.0f | |\n", settleS, startStall);
    std::printf("| switch to 1x1 (%d times) | %.0f | %.0f |\n", switches,
                *std::max_element(toSingle.begin(), toSingle.end()), procstats::median(toSingle));
    std::printf("| switch to 2x2 (%d times) | %.0f | %.0f |\n", switches, *std::max_element(toQuad.begin(), toQuad.end()),
                procstats::median(toQuad));
    std::fflush(stdout);
    window->close();
    window.reset();
    return 0;
}
