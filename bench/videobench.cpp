// Benchmark of the live video path: how much CPU, memory and time the player
// spends per camera stream.
//
//   vantrel-videobench [--duration S] [--warmup S] [--ratio-duration S] [--ratio-rounds N]
//                      [--platform offscreen|x11|both] [--widget view|player|both] [--counts 1,4,9,16]
//                      [--grid-duration S] [--opens N] [--only ratio|streams|grid|open|json] [--media DIR]
//                      [--server PATH] [--no-show] [--threads] [--type N]
//
// Every stream comes from the stand-alone stream server (vantrel-streamserver,
// a separate process, so its CPU time stays out of the figures) on 127.0.0.1:
// a 1080p25 H.264 FLV of 30 s (about 4 Mbit/s, key frame every 2 s, looping)
// and its 640x360 light stream (about 1 Mbit/s, same coding), made once with
// the ffmpeg tool into the media folder.
//
// 1. One stream through the player's path (stream thread, decoding thread,
//    scaling, delivery to a shown FrameView or FFmpegPlayer widget) against
//    the bare reference (FFmpeg decoding and scaling the same stream on one
//    thread into a buffer of the size of the pictures the player received),
//    at a 640x360 tile and at full size. The two play side by side and are
//    measured over the same window: the process's CPU time less the
//    reference thread's, over the reference thread's. A Qt platform is fixed for the life of a process, so every
//    (platform, widget) pair runs in a child process of this program: the Qt
//    `offscreen` platform, and X11 (`xcb`) on a private Xvfb display that
//    this program starts and stops.
// 2. 1, 4, 9 and 16 simultaneous streams in a 1920x1080 grid: CPU per stream,
//    source frames that never reached the widget, resident memory.
// 3. The 6x6 grid as the main window fills it: 36 FFmpegPlayer widgets in
//    320x180 cells, each on its camera's light stream.
// 4. Time from the open to the first picture: FFmpeg alone (open, read and
//    decode up to the first frame; and the same after the small stream
//    analysis the player's open makes) against the player widget
//    (FFmpegPlayer::open to the first picture it receives), in alternating
//    opens, for each player type.
// 5. The JSON parse of what the analytics feed and share send: the
//    repeated-key guard against Qt's own parse on the heaviest bodies within
//    their 16 MiB limit (time and peak memory; no stream needed).
//
// The players' window is styled as the main window's players area.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "avutil.h"
#include "camerastream.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "frameview.h"
#include "helper.h"
#include "jsonbench.h"
#include "procstats.h"
#include "reference.h"
#include "settingkeys.h"

#include "ffmpegplayer.h"
#include "h265thread.h"

namespace {

constexpr int fps = 25;
// The stream analysis the player's open makes on a stream without sound.
constexpr int playerProbeSize = 1024;
constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
// Runs of each parse in the JSON table (the median is printed).
constexpr int jsonRounds = 3;
constexpr int gridColumns = 6;

// Prefix of the lines a ratio child process reports its rows with.
const char* const ratioRowTag = "@ratio-row ";

struct Options {
    double durationS = 60;
    double warmupS = 5;
    double ratioDurationS = 10;
    int ratioRounds = 5;
    std::vector<int> counts{1, 4, 9, 16};
    double gridDurationS = 60;
    int opens = 9;
    QString only;
    QString mediaDir;
    QString serverPath;
    bool show = true;
    bool threads = false;
    int type = 0; // player type of the ratio, multi-stream and grid runs
    bool offscreen = true;
    bool x11 = true;
    bool view = true;   // FrameView in the ratio and multi-stream runs
    bool player = true; // FFmpegPlayer widgets in the ratio and multi-stream runs
    // Ratio child process (hidden): the widget kind and the stream.
    QString ratioChild;
    QString url;

    bool runs(const char* part) const { return only.isEmpty() || only == part; }
};

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        pump(5);
    }
    return true;
}

// The run's temporary folder, removed also when the run is interrupted
// (SIGINT, SIGTERM, SIGHUP) or aborts (a Qt fatal error); the child processes end with this one (see
// ChildProcess).
char temporaryFolder[4096] = {};

void removeTemporaryFolderAndDie(int signalNumber)
{
    // Only async-signal-safe calls here.
    if (temporaryFolder[0] != '\0') {
        const pid_t pid = fork();
        if (pid == 0) {
            char rm[] = "/bin/rm";
            char recursive[] = "-rf";
            char* const arguments[] = {rm, recursive, temporaryFolder, nullptr};
            execv(rm, arguments);
            _exit(127);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void removeTemporaryFolderOnSignals(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    if (local.isEmpty() || size_t(local.size()) >= sizeof(temporaryFolder))
        return;
    std::copy(local.begin(), local.end(), temporaryFolder);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = removeTemporaryFolderAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

// A child process that gets SIGTERM when this program ends, however it ends.
class ChildProcess : public QProcess
{
public:
    ~ChildProcess() override { stop(); }

    void stop()
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(3000)) {
            kill();
            waitForFinished(3000);
        }
    }

protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// A private Xvfb (one 1920x1080x24 screen) on a display it picks itself.
class VirtualDisplay
{
public:
    bool start(QString* error)
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty()) {
            *error = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "no pipe";
            return false;
        }
        server.setProgram(program);
        server.setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0",
                             QString("%1x%2x24").arg(screenWidth).arg(screenHeight), "-nolisten", "tcp"});
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start();
        const bool started = server.waitForStarted(5000);
        close(fds[1]);
        QByteArray number;
        if (started) {
            // Xvfb writes the display number and a newline once it accepts
            // clients; it closes the pipe when it fails.
            QElapsedTimer clock;
            clock.start();
            char c = 0;
            pollfd p{fds[0], POLLIN, 0};
            while (clock.elapsed() < 15000 && poll(&p, 1, 500) >= 0) {
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                if (read(fds[0], &c, 1) != 1 || c == '\n')
                    break;
                number.append(c);
            }
        }
        close(fds[0]);
        if (number.isEmpty()) {
            server.stop();
            *error = "Xvfb did not start";
            return false;
        }
        display = ":" + QString::fromLatin1(number);
        return true;
    }

    QString display;

private:
    ChildProcess server;
};

// One player: a stream thread delivering to a FrameView, or the player widget
// FFmpegPlayer with its own stream thread.
struct Player {
    FrameView* view = nullptr;
    FFmpegPlayer* widget = nullptr;
    FFmpegThread* thread = nullptr;
    long received = 0; // pictures that reached the player widget
    QElapsedTimer openClock;
    qint64 firstFrameMs = -1;
    QSize firstPicture; // size of the first picture delivered

    long framesShown() const { return view ? view->framesShown() : received; }

    void onPicture(const QPixmap& pixmap)
    {
        ++received;
        if (firstFrameMs < 0) {
            firstFrameMs = openClock.elapsed();
            firstPicture = pixmap.size();
        }
    }
};

struct Snapshot {
    long shown = 0;
    long inFlight = 0;
    double ptsMs = 0;
};

// `count` players in a grid of tiles in `window`, each on `camera` (its
// camera id made unique); FrameViews or FFmpegPlayer widgets.
class PlayerSet
{
public:
    PlayerSet(QWidget* window, const CameraStream& camera, int count, QSize tile, int type, bool playerWidget)
    {
        const int columns = int(std::ceil(std::sqrt(double(count))));
        if (playerWidget) {
            openPlayers(window, camera, count, columns, tile, type);
            return;
        }
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<Player>();
            p->view = new FrameView(window);
            p->view->setGeometry((i % columns) * tile.width(), (i / columns) * tile.height(), tile.width(),
                                 tile.height());
            p->view->show();
            CameraStream stream = camera;
            stream.cameraId = 1000 + i;
            stream.isSound = false;
            stream.analytics = QJsonObject();
            if (type == 0) {
                p->thread = new FFmpegThread(stream, QDateTime(), 1.0, false);
            } else {
                Helper::decoderType = type;
                p->thread = createStreamThread(stream, QDateTime(), 1.0, false);
                Helper::decoderType = -1;
            }
            p->view->attach(p->thread);
            Player* raw = p.get();
            QObject::connect(p->thread, qOverload<int, QPixmap>(&FFmpegThread::onFrame), p->view,
                             [raw](int, QPixmap pixmap) { raw->onPicture(pixmap); });
            players.push_back(std::move(p));
        }
        for (auto& p : players) {
            p->openClock.start();
            p->thread->start();
        }
    }

    ~PlayerSet()
    {
        for (auto& p : players) {
            if (p->widget) {
                p->widget->close();
                delete p->widget;
            } else {
                p->thread->stop();
            }
        }
        for (auto& p : players) {
            if (p->widget)
                continue;
            if (!p->thread->wait(300))
                p->thread->wait();
            delete p->thread;
            delete p->view;
        }
    }

    PlayerSet(const PlayerSet&) = delete;
    PlayerSet& operator=(const PlayerSet&) = delete;

    // False when a player widget did not start its stream thread.
    bool isValid() const { return valid; }

    bool waitAllShowing(int timeoutMs)
    {
        return valid && pumpUntil(
                            [this] {
                                for (auto& p : players) {
                                    if (p->framesShown() == 0)
                                        return false;
                                }
                                return true;
                            },
                            timeoutMs);
    }

    std::vector<Snapshot> snapshot() const
    {
        std::vector<Snapshot> result;
        for (auto& p : players)
            result.push_back({p->framesShown(), long(p->thread->getFramesInFlight()),
                              p->thread->getLastShownFramePts()});
        return result;
    }

    const std::vector<std::unique_ptr<Player>>& all() const { return players; }

private:
    void openPlayers(QWidget* window, const CameraStream& camera, int count, int columns, QSize tile, int type)
    {
        settingkeys::playerType.set(type);
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<Player>();
            // As the main window makes its grid players.
            auto* player = new FFmpegPlayer(nullptr);
            player->setIsLightStream(camera.isLightStream);
            player->setParent(window);
            player->setGeometry((i % columns) * tile.width(), (i / columns) * tile.height(), tile.width(),
                                tile.height());
            player->show();
            p->widget = player;
            CameraStream stream = camera;
            stream.cameraId = 1000 + i;
            stream.title = QString("Камера %1").arg(i + 1);
            p->openClock.start();
            player->open(stream, QDateTime(), 1.0);
            p->thread = player->getStreamThread();
            if (!p->thread) {
                std::fprintf(stderr, "player %d has no stream thread (widgets not shown?)\n", i + 1);
                valid = false;
                players.push_back(std::move(p));
                return;
            }
            Player* raw = p.get();
            QObject::connect(p->thread, qOverload<int, QPixmap>(&FFmpegThread::onFrame), player,
                             [raw](int, QPixmap pixmap) { raw->onPicture(pixmap); });
            players.push_back(std::move(p));
        }
    }

    std::vector<std::unique_ptr<Player>> players;
    bool valid = true;
};

struct Window {
    long expected = 0;  // source frames that came due in the window (by timestamp)
    long delivered = 0; // pictures that reached the widget (or are on their way)
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long rssStartKb = 0;
    long rssEndKb = 0;
    long rssHalfKb = 0; // at the middle of the window
    long rssAt10sKb = 0; // 10 s into the window (the middle, in a shorter one)
    std::map<std::string, double> threadCpu;
};

// Measures a running set of players for `durationS` seconds.
Window measure(PlayerSet& set, double durationS, bool threads)
{
    Window w;
    const std::vector<Snapshot> before = set.snapshot();
    const std::map<std::string, double> threadsBefore = threads ? procstats::cpuByThreadName()
                                                                : std::map<std::string, double>();
    const double cpu0 = procstats::processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    w.rssStartKb = procstats::residentKb();
    const qint64 durationMs = qint64(durationS * 1000);
    const qint64 at10sMs = std::min<qint64>(10000, durationMs / 2);
    while (clock.elapsed() < durationMs) {
        const qint64 elapsed = clock.elapsed();
        qint64 step = std::min<qint64>(1000, durationMs - elapsed);
        if (w.rssHalfKb == 0 && elapsed < durationMs / 2)
            step = std::min(step, durationMs / 2 - elapsed);
        if (w.rssAt10sKb == 0 && elapsed < at10sMs)
            step = std::min(step, at10sMs - elapsed);
        pump(int(std::max<qint64>(1, step)));
        const long rss = procstats::residentKb();
        if (w.rssHalfKb == 0 && clock.elapsed() >= durationMs / 2)
            w.rssHalfKb = rss;
        if (w.rssAt10sKb == 0 && clock.elapsed() >= at10sMs)
            w.rssAt10sKb = rss;
    }
    const std::vector<Snapshot> after = set.snapshot();
    w.cpuSeconds = procstats::processCpuSeconds() - cpu0;
    w.wallSeconds = clock.elapsed() / 1000.0;
    w.rssEndKb = procstats::residentKb();
    if (threads) {
        w.threadCpu = procstats::cpuByThreadName();
        for (auto& entry : w.threadCpu) {
            auto it = threadsBefore.find(entry.first);
            if (it != threadsBefore.end())
                entry.second -= it->second;
        }
    }
    for (size_t i = 0; i < before.size(); ++i) {
        w.expected += std::lround((after[i].ptsMs - before[i].ptsMs) * fps / 1000.0);
        w.delivered += (after[i].shown - before[i].shown) + (after[i].inFlight - before[i].inFlight);
    }
    return w;
}

void printThreads(const Window& w)
{
    for (const auto& entry : w.threadCpu) {
        if (entry.second >= 0.01)
            std::printf("      thread %-16s %7.1f %% of a core\n", entry.first.c_str(),
                        100.0 * entry.second / w.wallSeconds);
    }
}

struct MediaFormat {
    const char* name;
    QSize size;
    const char* bitrate;
    const char* bufsize;
};

// A noisy test picture coded like a camera stream: High profile, no B-frames,
// a key frame every 2 s, 30 s long (the server loops it).
QString makeMedia(const QString& dir, const MediaFormat& format, QString* log)
{
    const QString file = QDir(dir).filePath(format.name);
    if (QFileInfo(file).size() > 0)
        return file;
    QDir().mkpath(dir);
    const QString tmp = file + ".part.flv";
    const bool ok = fixtures::runFfmpeg(
        {"-f", "lavfi", "-i",
         QString("testsrc2=size=%1x%2:rate=%3:duration=30").arg(format.size.width()).arg(format.size.height()).arg(fps),
         "-vf", "noise=alls=6:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v",
         "high", "-bf", "0", "-g", QString::number(2 * fps), "-b:v", format.bitrate, "-maxrate", format.bitrate,
         "-bufsize", format.bufsize, "-pix_fmt", "yuv420p", "-an", "-f", "flv", tmp},
        log, 300000);
    if (!ok || !QFile::rename(tmp, file)) {
        QFile::remove(tmp);
        return QString();
    }
    return file;
}

std::vector<int> parseCounts(const QString& text)
{
    std::vector<int> counts;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        const int n = part.toInt();
        if (n > 0)
            counts.push_back(n);
    }
    return counts;
}

void usage()
{
    std::printf(
        "usage: vantrel-videobench [options]\n"
        "  --duration S         length of each multi-stream measurement (default 60)\n"
        "  --warmup S           time every run plays before it is measured (default 5)\n"
        "  --ratio-duration S   length of each player/reference measurement (default 10)\n"
        "  --ratio-rounds N     rounds per tile, each a new player and reference side by side (default 5)\n"
        "  --platform P         Qt platform of the ratio table: offscreen, x11 (a private Xvfb) or both (default)\n"
        "  --widget KIND        ratio and multi-stream tables: view (FrameView), player (FFmpegPlayer widgets)\n"
        "                       or both (default)\n"
        "  --counts LIST        simultaneous stream counts (default 1,4,9,16)\n"
        "  --grid-duration S    length of the 6x6 grid measurement (default 60)\n"
        "  --opens N            opens of each kind per player type for the first-picture time (default 9)\n"
        "  --only PART          ratio, streams, grid, open or json\n"
        "  --media DIR          folder for the generated streams (default: a temporary folder)\n"
        "  --server PATH        the vantrel-streamserver program (default: beside this one)\n"
        "  --no-show            do not show the widgets (no painting; FrameView only, no grid or open table)\n"
        "  --threads            CPU time by thread name for the multi-stream and grid runs\n"
        "  --type N             player type of the ratio, multi-stream and grid runs (default 0: FFmpegThread;\n"
        "                       other values: the own HTTP-FLV reader, when built in)\n"
        "Tables 2-4 run on the Qt platform of QT_QPA_PLATFORM (default offscreen).\n"
        "Quick run: vantrel-videobench --duration 10 --ratio-duration 4 --ratio-rounds 2 --warmup 2 "
        "--grid-duration 15 --opens 3\n");
}

// The player's developer traces (debug output) would drown the table.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

using procstats::median;

QString spread(const std::vector<double>& v, int decimals)
{
    if (v.empty())
        return QString();
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QString("%1-%2").arg(*lo, 0, 'f', decimals).arg(*hi, 0, 'f', decimals);
}

QString sizeText(QSize size)
{
    return size.isValid() ? QString("%1x%2").arg(size.width()).arg(size.height()) : QString("-");
}

QJsonArray toJson(const std::vector<double>& v)
{
    QJsonArray a;
    for (const double x : v)
        a.append(x);
    return a;
}

std::vector<double> fromJson(const QJsonArray& a)
{
    std::vector<double> v;
    for (const QJsonValue& x : a)
        v.push_back(x.toDouble());
    return v;
}

// The ratio rounds of one widget kind on this process's Qt platform, both
// tiles; each tile's result goes to stdout as one tagged JSON line.
int runRatioChild(const Options& o, QWidget& window)
{
    CameraStream camera;
    camera.mainLink = o.url;
    const bool playerWidget = o.ratioChild == "player";
    for (const QSize tile : {QSize(640, 360), QSize(screenWidth, screenHeight)}) {
        std::vector<double> players;
        std::vector<double> references;
        QSize picture;
        for (int round = 0; round < o.ratioRounds; ++round) {
            // The player and the reference play side by side and are
            // measured over the same window, so that what else the machine
            // does weighs on both alike.
            PlayerSet set(&window, camera, 1, tile, o.type, playerWidget);
            if (!set.waitAllShowing(20000)) {
                std::fprintf(stderr, "no picture from the player\n");
                return 1;
            }
            if (!picture.isValid())
                picture = set.all().front()->firstPicture;
            // The reference scales to what the player delivers: the widget's
            // picture may be smaller than the tile.
            const QSize target = picture.isValid() ? picture : tile;
            ReferenceRun reference(o.url.toStdString(), target.width(), target.height());
            pump(int(o.warmupS * 1000));
            const double referenceStart = reference.cpuSeconds();
            const long referenceFrames = reference.frames();
            const Window w = measure(set, o.ratioDurationS, false);
            const double referenceCpu = reference.cpuSeconds() - referenceStart;
            const long referencePictures = reference.frames() - referenceFrames;
            reference.stop();
            if (referenceStart < 0 || referenceCpu < 0 || referencePictures <= 0) {
                std::fprintf(stderr, "reference failed: %s\n", reference.error().c_str());
                return 1;
            }
            players.push_back(100.0 * (w.cpuSeconds - referenceCpu) / w.wallSeconds);
            references.push_back(100.0 * referenceCpu / w.wallSeconds);
        }
        const QJsonObject row{{"platform", QGuiApplication::platformName()},
                              {"widget", o.ratioChild},
                              {"tile", sizeText(tile)},
                              {"picture", sizeText(picture)},
                              {"player", toJson(players)},
                              {"reference", toJson(references)}};
        std::printf("%s%s\n", ratioRowTag, QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    }
    return 0;
}

void printRatioRow(const QJsonObject& row)
{
    const std::vector<double> players = fromJson(row.value("player").toArray());
    const std::vector<double> references = fromJson(row.value("reference").toArray());
    std::vector<double> ratios;
    QStringList each;
    for (size_t i = 0; i < players.size() && i < references.size(); ++i) {
        ratios.push_back(references[i] > 0 ? players[i] / references[i] : 0);
        each << QString::number(ratios.back(), 'f', 2);
    }
    std::printf("| %s | %s | %s | %s | %.1f | %.1f | %.2f | %s | %s |\n", qPrintable(row.value("platform").toString()),
                row.value("widget").toString() == "player" ? "FFmpegPlayer" : "FrameView",
                qPrintable(row.value("tile").toString()), qPrintable(row.value("picture").toString()),
                median(players), median(references), median(ratios), qPrintable(spread(ratios, 2)),
                qPrintable(each.join(", ")));
    std::fflush(stdout);
}

struct RatioRows {
    int printed = 0;
    int expected = 0; // of the platforms that could run
};

// Table 1: one child process of this program per (platform, widget).
RatioRows runRatioTable(const Options& o, const QString& url)
{
    std::printf("\n1. One stream: player path vs bare FFmpeg decode+scale on one thread into a buffer of the "
                "player's picture size, side by side and measured over the same window (%d rounds of %.0f s "
                "each, %.0f s of play before each)\n\n",
                o.ratioRounds, o.ratioDurationS, o.warmupS);
    std::fflush(stdout);

    VirtualDisplay xvfb;
    QStringList platforms;
    if (o.offscreen)
        platforms << "offscreen";
    if (o.x11) {
        QString error;
        if (xvfb.start(&error)) {
            platforms << "x11";
        } else {
            std::printf("%s: the X11 rows are skipped\n\n", qPrintable(error));
            std::fprintf(stderr, "%s: the X11 rows are skipped\n", qPrintable(error));
        }
    }
    QStringList widgets;
    if (o.view)
        widgets << "view";
    if (o.player)
        widgets << "player";

    RatioRows rows;
    if (platforms.isEmpty() || widgets.isEmpty())
        return rows;
    std::printf("| platform | widget | tile | picture | player CPU %% | reference CPU %% | median ratio "
                "| min-max | ratios of the rounds |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---|---|\n");
    std::fflush(stdout);
    rows.expected = int(platforms.size() * widgets.size()) * 2;
    const double perTileS = o.ratioRounds * 2 * (o.warmupS + o.ratioDurationS + 3);
    for (const QString& platform : platforms) {
        for (const QString& widget : widgets) {
            ChildProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (platform == "x11") {
                env.insert("QT_QPA_PLATFORM", "xcb");
                env.insert("DISPLAY", xvfb.display);
            } else {
                env.insert("QT_QPA_PLATFORM", "offscreen");
            }
            child.setProcessEnvironment(env);
            QStringList args{"--ratio-child", widget,
                             "--url", url,
                             "--warmup", QString::number(o.warmupS),
                             "--ratio-duration", QString::number(o.ratioDurationS),
                             "--ratio-rounds", QString::number(o.ratioRounds),
                             "--type", QString::number(o.type)};
            if (!o.show)
                args << "--no-show";
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), args);
            if (!child.waitForStarted(10000)) {
                std::fprintf(stderr, "cannot start the %s/%s run\n", qPrintable(platform), qPrintable(widget));
                continue;
            }
            QElapsedTimer clock;
            clock.start();
            const qint64 limitMs = qint64((2 * perTileS + 60) * 1000);
            while (clock.elapsed() < limitMs) {
                const bool finished = child.waitForFinished(200);
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine().trimmed();
                    if (!line.startsWith(ratioRowTag))
                        continue;
                    QJsonObject row = QJsonDocument::fromJson(line.mid(int(qstrlen(ratioRowTag)))).object();
                    row.insert("platform", platform);
                    printRatioRow(row);
                    ++rows.printed;
                }
                if (finished || child.state() == QProcess::NotRunning)
                    break;
            }
            if (child.state() != QProcess::NotRunning) {
                std::fprintf(stderr, "the %s/%s run took too long: stopped\n", qPrintable(platform),
                             qPrintable(widget));
                child.stop();
            } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                std::fprintf(stderr, "the %s/%s run failed\n", qPrintable(platform), qPrintable(widget));
            }
        }
    }
    return rows;
}

// Table 2: 1, 4, 9 and 16 streams of the main stream.
bool runStreamsTable(const Options& o, QWidget& window, const QString& url)
{
    std::printf("\n2. Simultaneous streams in a %dx%d grid (%.0f s each after %.0f s of play)\n\n", screenWidth,
                screenHeight, o.durationS, o.warmupS);
    std::printf("| widget | streams | tile | CPU per stream %% | CPU total %% | source frames | dropped | dropped %% "
                "| RSS start MiB | RSS end MiB | RSS growth 2nd half MiB |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    bool ok = true;
    std::vector<bool> kinds;
    if (o.view)
        kinds.push_back(false);
    if (o.player)
        kinds.push_back(true);
    for (const bool playerWidget : kinds) {
        for (const int count : o.counts) {
            const int columns = int(std::ceil(std::sqrt(double(count))));
            const QSize tile(screenWidth / columns, screenHeight / columns);
            CameraStream camera;
            camera.mainLink = url;
            camera.isMultiScreen = count > 1;
            Window w;
            {
                PlayerSet set(&window, camera, count, tile, o.type, playerWidget);
                if (!set.waitAllShowing(30000)) {
                    std::fprintf(stderr, "not every player shows a picture\n");
                    ok = false;
                    continue;
                }
                pump(int(o.warmupS * 1000));
                w = measure(set, o.durationS, o.threads);
            }
            pump(300);
            const long dropped = std::max(0L, w.expected - w.delivered);
            std::printf("| %s | %d | %dx%d | %.1f | %.1f | %ld | %ld | %.2f | %.0f | %.0f | %+.1f |\n",
                        playerWidget ? "FFmpegPlayer" : "FrameView", count, tile.width(), tile.height(),
                        100.0 * w.cpuSeconds / w.wallSeconds / count, 100.0 * w.cpuSeconds / w.wallSeconds,
                        w.expected, dropped, w.expected > 0 ? 100.0 * dropped / w.expected : 0.0,
                        w.rssStartKb / 1024.0, w.rssEndKb / 1024.0, (w.rssEndKb - w.rssHalfKb) / 1024.0);
            if (o.threads)
                printThreads(w);
            std::fflush(stdout);
        }
    }
    return ok;
}

// Table 3: the 6x6 grid, every cell a light-stream player of its own camera.
bool runGridTable(const Options& o, QWidget& window, const QString& mainUrl, const QString& lightUrl)
{
    const int count = gridColumns * gridColumns;
    const QSize cell(screenWidth / gridColumns, screenHeight / gridColumns);
    std::printf("\n3. 6x6 grid: %d FFmpegPlayer widgets in %dx%d cells of a %dx%d window, each on its camera's "
                "640x360 light stream (%.0f s after %.0f s of play)\n\n",
                count, cell.width(), cell.height(), screenWidth, screenHeight, o.gridDurationS, o.warmupS);
    std::printf("| streams | cell | CPU per stream %% | CPU total %% | source frames | dropped | dropped %% "
                "| RSS at 10 s MiB | RSS end MiB | RSS growth MiB |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    // As the grid opens its cameras: the stored light choice of a grid is on
    // unless the user turned it off.
    CameraStream camera;
    camera.mainLink = mainUrl;
    camera.lightLink = lightUrl;
    camera.isLightStream = true;
    camera.isMultiScreen = true;
    Window w;
    {
        PlayerSet set(&window, camera, count, cell, o.type, true);
        if (!set.waitAllShowing(60000)) {
            std::fprintf(stderr, "not every grid player shows a picture\n");
            return false;
        }
        pump(int(o.warmupS * 1000));
        w = measure(set, o.gridDurationS, o.threads);
    }
    pump(300);
    const long dropped = std::max(0L, w.expected - w.delivered);
    std::printf("| %d | %dx%d | %.1f | %.1f | %ld | %ld | %.2f | %.0f | %.0f | %+.1f |\n", count, cell.width(),
                cell.height(), 100.0 * w.cpuSeconds / w.wallSeconds / count, 100.0 * w.cpuSeconds / w.wallSeconds,
                w.expected, dropped, w.expected > 0 ? 100.0 * dropped / w.expected : 0.0, w.rssAt10sKb / 1024.0,
                w.rssEndKb / 1024.0, (w.rssEndKb - w.rssAt10sKb) / 1024.0);
    if (o.threads)
        printThreads(w);
    std::fflush(stdout);
    return true;
}

// Table 4: FFmpeg alone against FFmpegPlayer::open, to the first picture.
bool runOpenTable(const Options& o, QWidget& window, const QString& url)
{
    std::printf("\n4. Open to first picture on loopback, 1080p stream: FFmpeg alone (open, read and decode to "
                "the first frame; and the same after a stream analysis of %d bytes, as the player's open makes "
                "it) vs FFmpegPlayer::open to the first picture the widget receives (%d alternating opens of "
                "each)\n\n",
                playerProbeSize, o.opens);
    std::printf("| player type | bare ms median (min-max) | bare with analysis ms | player ms median (min-max) "
                "| player / bare |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    bool ok = true;
    for (const int type : {0, 1}) {
        CameraStream camera;
        camera.mainLink = url;
        std::vector<double> bare;
        std::vector<double> analysed;
        std::vector<double> player;
        for (int i = 0; i < o.opens; ++i) {
            for (const int probe : {0, playerProbeSize}) {
                const FirstFrameResult r = bareFirstFrame(url.toStdString(), probe);
                if (r.ok)
                    (probe ? analysed : bare).push_back(r.ms);
                else
                    std::fprintf(stderr, "bare open failed: %s\n", r.error.c_str());
                pump(100);
            }

            {
                PlayerSet set(&window, camera, 1, QSize(640, 360), type, true);
                if (set.waitAllShowing(20000))
                    player.push_back(double(set.all().front()->firstFrameMs));
                else
                    std::fprintf(stderr, "no picture from player type %d\n", type);
            }
            pump(100);
        }
        const char* name = type == 0 ? "FFmpegThread" : "H265Thread";
        if (bare.empty() || analysed.empty() || player.empty()) {
            std::printf("| %d (%s) | %s | | %s | |\n", type, name, bare.empty() ? "failed" : "",
                        player.empty() ? "no picture" : "");
            ok = false;
            continue;
        }
        std::printf("| %d (%s) | %.0f (%s) | %.0f (%s) | %.0f (%s) | %.2f |\n", type, name, median(bare),
                    qPrintable(spread(bare, 0)), median(analysed), qPrintable(spread(analysed, 0)), median(player),
                    qPrintable(spread(player, 0)), median(player) / median(bare));
        std::fflush(stdout);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Settings of this run only: nothing of the user's player settings
    // ("show-fps", "FrameIndexFreq", ...) may change what is measured.
    QTemporaryDir home(QDir::tempPath() + "/vantrel-bench-XXXXXX");
    removeTemporaryFolderOnSignals(home.path());
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        // Qt would otherwise make /tmp/runtime-$USER and leave it there.
        const QString runtime = home.filePath("runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quietMessages);
    // Qt takes --platform as its own option (the platform plugin): this
    // program's --platform is taken out before Qt sees it.
    QString platformChoice;
    std::vector<char*> qtArguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--platform") == 0 && i + 1 < argc)
            platformChoice = QString::fromLocal8Bit(argv[++i]);
        else
            qtArguments.push_back(argv[i]);
    }
    int qtArgc = int(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication app(qtArgc, qtArguments.data());
    setlocale(LC_NUMERIC, "C");
    av_log_set_level(AV_LOG_ERROR);

    Options o;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        const QString value = hasValue ? args.at(i + 1) : QString();
        if (a == "--duration" && hasValue)
            o.durationS = args.at(++i).toDouble();
        else if (a == "--warmup" && hasValue)
            o.warmupS = args.at(++i).toDouble();
        else if (a == "--ratio-duration" && hasValue)
            o.ratioDurationS = args.at(++i).toDouble();
        else if (a == "--ratio-rounds" && hasValue)
            o.ratioRounds = args.at(++i).toInt();
        else if (a == "--counts" && hasValue)
            o.counts = parseCounts(args.at(++i));
        else if (a == "--grid-duration" && hasValue)
            o.gridDurationS = args.at(++i).toDouble();
        else if (a == "--opens" && hasValue)
            o.opens = args.at(++i).toInt();
        else if (a == "--only" && hasValue)
            o.only = args.at(++i);
        else if (a == "--media" && hasValue)
            o.mediaDir = args.at(++i);
        else if (a == "--server" && hasValue)
            o.serverPath = args.at(++i);
        else if (a == "--no-show")
            o.show = false;
        else if (a == "--threads")
            o.threads = true;
        else if (a == "--type" && hasValue)
            o.type = args.at(++i).toInt();
        else if (a == "--widget" && (value == "view" || value == "player" || value == "both")) {
            o.view = value != "player";
            o.player = value != "view";
            ++i;
        } else if (a == "--ratio-child" && (value == "view" || value == "player")) {
            o.ratioChild = args.at(++i);
        } else if (a == "--url" && hasValue) {
            o.url = args.at(++i);
        } else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (!platformChoice.isEmpty()) {
        if (platformChoice != "offscreen" && platformChoice != "x11" && platformChoice != "both") {
            usage();
            return 2;
        }
        o.offscreen = platformChoice != "x11";
        o.x11 = platformChoice != "offscreen";
    }
    if (o.durationS <= 0 || o.ratioDurationS <= 0 || o.ratioRounds < 1 || o.warmupS < 0 || o.gridDurationS <= 0 ||
        o.opens < 1 || o.counts.empty()) {
        usage();
        return 2;
    }
    if (!o.only.isEmpty() && o.only != "ratio" && o.only != "streams" && o.only != "grid" && o.only != "open" &&
        o.only != "json") {
        usage();
        return 2;
    }
    if (!o.show && o.ratioChild.isEmpty() && (o.player || o.runs("grid") || o.runs("open"))) {
        std::fprintf(stderr, "--no-show needs --widget view and --only ratio or streams (a hidden player widget "
                             "does not start its stream)\n");
        return 2;
    }

    QWidget window;
    window.setWindowTitle("vantrel-videobench");
    window.resize(screenWidth, screenHeight);
    // Styled as the main window's players area, whose style sheet reaches
    // every player and its video label.
    window.setStyleSheet("QWidget {background-color: #111926;}");
    if (o.show)
        window.show();

    if (!o.ratioChild.isEmpty()) {
        if (o.url.isEmpty()) {
            usage();
            return 2;
        }
        FFmpegThread::setTranslationUrlFunction(
            [url = o.url](int, const QDateTime&, const QString&, bool, double, QString&) { return url; });
        return runRatioChild(o, window);
    }

    // The JSON table needs no stream.
    if (o.only == "json")
        return runJsonTable(jsonRounds) ? 0 : 1;

    if (o.mediaDir.isEmpty())
        o.mediaDir = home.filePath("media");
    if (o.serverPath.isEmpty())
        o.serverPath = QDir(app.applicationDirPath()).filePath("vantrel-streamserver");

    std::printf("Making the 1080p25 and 640x360 H.264 streams (once per media folder)...\n");
    std::fflush(stdout);
    QString log;
    const QString mainMedia = makeMedia(o.mediaDir, {"cam1080p25.flv", QSize(1920, 1080), "4M", "8M"}, &log);
    const QString lightMedia =
        mainMedia.isEmpty() ? QString() : makeMedia(o.mediaDir, {"cam360p25.flv", QSize(640, 360), "1M", "2M"}, &log);
    if (lightMedia.isEmpty()) {
        std::fprintf(stderr, "cannot make the streams: %s\n", qPrintable(log));
        return 1;
    }

    ChildProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(o.serverPath, {"cam.flv=" + mainMedia, "light.flv=" + lightMedia});
    QStringList urls;
    if (server.waitForStarted(10000)) {
        QElapsedTimer clock;
        clock.start();
        while (urls.size() < 2 && clock.elapsed() < 30000 && server.state() == QProcess::Running) {
            if (server.canReadLine() || server.waitForReadyRead(1000)) {
                while (server.canReadLine())
                    urls << QString::fromUtf8(server.readLine()).trimmed();
            }
        }
    }
    if (urls.size() < 2) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(o.serverPath));
        return 1;
    }
    const QString url = urls.at(0);
    const QString lightUrl = urls.at(1);
    if (!url.startsWith("http://127.0.0.1:") || !lightUrl.startsWith("http://127.0.0.1:")) {
        std::fprintf(stderr, "unexpected stream server output: %s\n", qPrintable(urls.join(' ')));
        return 1;
    }
    // Cameras without their own link (none here) would be asked for at the
    // portal: answer with the stream of the kind asked for.
    FFmpegThread::setTranslationUrlFunction(
        [url, lightUrl](int, const QDateTime&, const QString&, bool light, double, QString&) {
            return light ? lightUrl : url;
        });

    std::printf("\nVideo path benchmark: 1080p25 H.264 (High, 4 Mbit/s, no B-frames) from %s\n", qPrintable(url));
    std::printf("Light stream: 640x360 25 fps H.264 (High, 1 Mbit/s, no B-frames) from %s\n", qPrintable(lightUrl));
    std::printf("CPU cores: %u; Qt platform of tables 2-4: %s; widgets %s; stream server in its own process\n",
                std::thread::hardware_concurrency(), qPrintable(QGuiApplication::platformName()),
                o.show ? "shown" : "not shown");
    std::printf("Player type %d; CPU %% = CPU time / wall time x 100 (100 %% = one core busy)\n", o.type);
    std::fflush(stdout);

    int tables = 0;
    bool ok = true;
    if (o.runs("ratio")) {
        const RatioRows rows = runRatioTable(o, url);
        if (rows.expected > 0)
            ++tables;
        ok = ok && rows.printed == rows.expected;
    }
    if (o.runs("streams")) {
        ok = runStreamsTable(o, window, url) && ok;
        ++tables;
    }
    if (o.runs("grid")) {
        ok = runGridTable(o, window, url, lightUrl) && ok;
        ++tables;
    }
    if (o.runs("open")) {
        ok = runOpenTable(o, window, url) && ok;
        ++tables;
    }
    if (o.runs("json")) {
        ok = runJsonTable(jsonRounds) && ok;
        ++tables;
    }
    server.stop();
    // A missing Xvfb only leaves rows out; a failed run is a failure.
    return tables > 0 && ok ? 0 : 1;
}
