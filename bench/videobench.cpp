// Benchmark of the live video path: how much CPU, memory and time the player
// spends per camera stream.
//
//   vantrel-videobench [--duration S] [--warmup S] [--ratio-duration S] [--ratio-rounds N] [--counts 1,4,9,16]
//                      [--opens N] [--only ratio|streams|open] [--media DIR] [--server PATH]
//                      [--no-show] [--threads] [--type N] [--widget view|player]
//
// Every stream comes from the stand-alone stream server (vantrel-streamserver,
// a separate process, so its CPU time stays out of the figures) on 127.0.0.1:
// a 1080p25 H.264 FLV of 30 s (about 4 Mbit/s, key frame every 2 s, looping),
// made once with the ffmpeg tool into the media folder.
//
// 1. One stream through the player's path (stream thread, decoding thread,
//    scaling, delivery to a shown QLabel) against the bare reference (FFmpeg
//    decoding and scaling the same stream on one thread into a buffer of the
//    same size), at a 640x360 tile and at full size: process CPU time divided
//    by the reference's thread CPU time over the same window.
// 2. 1, 4, 9 and 16 simultaneous streams in a 1920x1080 grid: CPU per stream,
//    source frames that never reached the widget, resident memory.
// 3. Time from the start of a stream thread to its first picture at the
//    widget, for each player type that is built in.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "avutil.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "frameview.h"
#include "helper.h"
#include "procstats.h"
#include "reference.h"

#if VANTREL_BENCH_HAS_PLAYER_WIDGET
#include "ffmpegplayer.h"
#include "mainwindow.h"
#endif

#if __has_include("h265thread.h")
#include "h265thread.h"
#define VANTREL_BENCH_HAS_OWN_READER 1
#else
#define VANTREL_BENCH_HAS_OWN_READER 0
#endif

namespace {

constexpr int fps = 25;
constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

struct Options {
    double durationS = 60;
    double warmupS = 5;
    double ratioDurationS = 10;
    int ratioRounds = 3;
    std::vector<int> counts{1, 4, 9, 16};
    int opens = 5;
    QString only;
    QString mediaDir;
    QString serverPath;
    bool show = true;
    bool threads = false;
    int type = 0; // player type of the ratio and multi-stream runs
    bool playerWidget = false; // deliver to FFmpegPlayer widgets instead of FrameView
};

#if VANTREL_BENCH_HAS_PLAYER_WIDGET
// The main window the player widgets belong to (only its camera list is used).
MainWindow* standInWindow = nullptr;
#endif
bool usePlayerWidget = false;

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

// One player: a stream thread delivering to a FrameView, or (--widget
// player) the player widget FFmpegPlayer with its own stream thread.
struct Player {
    FrameView* view = nullptr;
    QWidget* widget = nullptr; // the FFmpegPlayer
    FFmpegThread* thread = nullptr;
    long received = 0; // pictures that reached the player widget
    QElapsedTimer openClock;
    qint64 firstFrameMs = -1;

    long framesShown() const { return view ? view->framesShown() : received; }
};

struct Snapshot {
    long shown = 0;
    long inFlight = 0;
    double ptsMs = 0;
};

class PlayerSet
{
public:
    PlayerSet(QWidget* window, const QString& url, int count, QSize tile, int type)
    {
        const int columns = int(std::ceil(std::sqrt(double(count))));
#if VANTREL_BENCH_HAS_PLAYER_WIDGET
        if (usePlayerWidget) {
            openPlayers(window, url, count, tile, type);
            return;
        }
#endif
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<Player>();
            p->view = new FrameView(window);
            p->view->setGeometry((i % columns) * tile.width(), (i / columns) * tile.height(), tile.width(),
                                 tile.height());
            p->view->show();
            const int cameraId = 1000 + i;
            if (type == 0) {
                p->thread = new FFmpegThread(cameraId, QDateTime(), false, p->view, false, QJsonObject(), 1.0, false);
            } else {
#if VANTREL_BENCH_HAS_OWN_READER
                Helper::decoderType = type;
                p->thread = createStreamThread(cameraId, QDateTime(), false, p->view, false, QJsonObject(), 1.0, false);
                Helper::decoderType = -1;
#endif
            }
            p->thread->setLiveLink(url);
            p->view->attach(p->thread);
            Player* raw = p.get();
            QObject::connect(p->thread, qOverload<int, QPixmap>(&FFmpegThread::onFrame), p->view, [raw](int, QPixmap) {
                if (raw->firstFrameMs < 0)
                    raw->firstFrameMs = raw->openClock.elapsed();
            });
            players.push_back(std::move(p));
        }
        for (auto& p : players) {
            p->openClock.start();
            p->thread->start();
        }
    }

    ~PlayerSet()
    {
#if VANTREL_BENCH_HAS_PLAYER_WIDGET
        if (usePlayerWidget) {
            for (auto& p : players) {
                static_cast<FFmpegPlayer*>(p->widget)->close();
                delete p->widget;
            }
            return;
        }
#endif
        for (auto& p : players)
            p->thread->stop();
        for (auto& p : players) {
            if (!p->thread->wait(300))
                p->thread->wait();
            delete p->thread;
            delete p->view;
        }
    }

    bool waitAllShowing(int timeoutMs)
    {
        return pumpUntil(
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
#if VANTREL_BENCH_HAS_PLAYER_WIDGET
    void openPlayers(QWidget* window, const QString& url, int count, QSize tile, int type)
    {
        Helper::setSettings("player-type", QString::number(type));
        QJsonArray cameras;
        for (int i = 0; i < count; ++i)
            cameras.append(QJsonObject{{"CameraID", 1000 + i}, {"Name", QString("Камера %1").arg(i + 1)},
                                       {"PermanentLink", url}});
        standInWindow->setCameras(cameras);
        const int columns = int(std::ceil(std::sqrt(double(count))));
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<Player>();
            auto* player = new FFmpegPlayer(standInWindow);
            player->setParent(window);
            player->setGeometry((i % columns) * tile.width(), (i / columns) * tile.height(), tile.width(),
                                tile.height());
            player->show();
            p->widget = player;
            p->openClock.start();
            player->open(1000 + i, QDateTime(), QString("Камера %1").arg(i + 1), false, count > 1, false,
                         QJsonArray(), false, false, QJsonObject(), 1.0, false);
            Player* raw = p.get();
            pumpUntil([player] { return player->getStreamThread() != nullptr; }, 10000);
            p->thread = player->getStreamThread();
            if (p->thread) {
                QObject::connect(p->thread, qOverload<int, QPixmap>(&FFmpegThread::onFrame), player,
                                 [raw](int, QPixmap) {
                                     ++raw->received;
                                     if (raw->firstFrameMs < 0)
                                         raw->firstFrameMs = raw->openClock.elapsed();
                                 });
            } else {
                std::fprintf(stderr, "player %d has no stream thread (widgets not shown?)\n", i + 1);
                std::exit(1);
            }
            players.push_back(std::move(p));
        }
    }
#endif

    std::vector<std::unique_ptr<Player>> players;
};

struct Window {
    long expected = 0;  // source frames that came due in the window (by timestamp)
    long delivered = 0; // pictures that reached the widget (or are on their way)
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long rssStartKb = 0;
    long rssEndKb = 0;
    long rssMaxKb = 0;
    long rssHalfKb = 0; // at the middle of the window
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
    w.rssStartKb = w.rssMaxKb = procstats::residentKb();
    const qint64 durationMs = qint64(durationS * 1000);
    while (clock.elapsed() < durationMs) {
        pump(int(std::min<qint64>(1000, durationMs - clock.elapsed())));
        const long rss = procstats::residentKb();
        w.rssMaxKb = std::max(w.rssMaxKb, rss);
        if (w.rssHalfKb == 0 && clock.elapsed() >= durationMs / 2)
            w.rssHalfKb = rss;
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

QString makeMedia(const QString& dir, QString* log)
{
    const QString file = QDir(dir).filePath("cam1080p25.flv");
    if (QFileInfo(file).size() > 0)
        return file;
    QDir().mkpath(dir);
    // A noisy test picture coded like a camera stream: High profile, no
    // B-frames, 4 Mbit/s, a key frame every 2 s.
    const QString tmp = file + ".part.flv";
    const bool ok = fixtures::runFfmpeg(
        {"-f", "lavfi", "-i", QString("testsrc2=size=1920x1080:rate=%1:duration=30").arg(fps), "-vf",
         "noise=alls=6:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0", "-g",
         QString::number(2 * fps), "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M", "-pix_fmt", "yuv420p", "-an",
         "-f", "flv", tmp},
        log, 300000);
    if (!ok || !QFile::rename(tmp, file))
        return QString();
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
        "  --duration S        length of each multi-stream measurement (default 60)\n"
        "  --warmup S          time every run plays before it is measured (default 5)\n"
        "  --ratio-duration S  length of each player/reference measurement (default 10)\n"
        "  --ratio-rounds N    alternating player/reference rounds per tile (default 3)\n"
        "  --counts LIST       simultaneous stream counts (default 1,4,9,16)\n"
        "  --opens N           opens per player type for the first-picture time (default 5)\n"
        "  --only PART         ratio, streams or open\n"
        "  --media DIR         folder for the generated stream (default: a temporary folder)\n"
        "  --server PATH       the vantrel-streamserver program (default: beside this one)\n"
        "  --no-show           do not show the widgets (no painting)\n"
        "  --threads           CPU time by thread name for the multi-stream runs\n"
        "  --widget KIND       view: deliver to FrameView (default); player: to FFmpegPlayer widgets\n"
        "  --type N            player type of the ratio and multi-stream runs (default 0: FFmpegThread;\n"
        "                      other values: the own HTTP-FLV reader, when built in)\n"
        "Quick run: vantrel-videobench --duration 10 --ratio-duration 5 --ratio-rounds 1 --warmup 2\n");
}

// The player's developer traces (debug output) would drown the table.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Settings of this run only: nothing of the user's player settings
    // ("show-fps", "FrameIndexFreq", ...) may change what is measured.
    QTemporaryDir home(QDir::tempPath() + "/vantrel-bench-XXXXXX");
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    av_log_set_level(AV_LOG_ERROR);

    Options o;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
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
        else if (a == "--widget" && hasValue && (args.at(i + 1) == "view" || args.at(i + 1) == "player"))
            o.playerWidget = args.at(++i) == "player";
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (o.durationS <= 0 || o.ratioDurationS <= 0 || o.ratioRounds < 1 || o.warmupS < 0) {
        usage();
        return 2;
    }
#if !VANTREL_BENCH_HAS_PLAYER_WIDGET
    if (o.playerWidget) {
        std::fprintf(stderr, "the player widget is not part of this build\n");
        return 2;
    }
#endif
    if (o.playerWidget && !o.show) {
        std::fprintf(stderr, "--widget player needs shown widgets (a hidden player does not start its stream)\n");
        return 2;
    }
    usePlayerWidget = o.playerWidget;
#if !VANTREL_BENCH_HAS_OWN_READER
    if (o.type != 0) {
        std::fprintf(stderr, "player type %d is not part of this build\n", o.type);
        return 2;
    }
#endif
    if (!o.only.isEmpty() && o.only != "ratio" && o.only != "streams" && o.only != "open") {
        usage();
        return 2;
    }
    if (o.mediaDir.isEmpty())
        o.mediaDir = home.filePath("media");
    if (o.serverPath.isEmpty())
        o.serverPath = QDir(app.applicationDirPath()).filePath("vantrel-streamserver");

    std::printf("Making the 1080p25 H.264 stream (once per media folder)...\n");
    std::fflush(stdout);
    QString log;
    const QString media = makeMedia(o.mediaDir, &log);
    if (media.isEmpty()) {
        std::fprintf(stderr, "cannot make the stream: %s\n", qPrintable(log));
        return 1;
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(o.serverPath, {"cam.flv=" + media});
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(o.serverPath));
        return 1;
    }
    const QString url = QString::fromUtf8(server.readLine()).trimmed();
    if (!url.startsWith("http://127.0.0.1:")) {
        std::fprintf(stderr, "unexpected stream server output: %s\n", qPrintable(url));
        return 1;
    }
    FFmpegThread::setTranslationUrlFunction(
        [url](int, const QDateTime&, const QString&, bool, double, QString&) { return url; });

#if VANTREL_BENCH_HAS_PLAYER_WIDGET
    std::unique_ptr<MainWindow> mainWindow;
    if (o.playerWidget) {
        mainWindow = std::make_unique<MainWindow>(nullptr, MainWindow::StartUp::Later); // never asks the portal
        standInWindow = mainWindow.get();
    }
#endif
    QWidget window;
    window.setWindowTitle("vantrel-videobench");
    window.resize(screenWidth, screenHeight);
    if (o.show)
        window.show();

    std::printf("\nVideo path benchmark: 1080p25 H.264 (High, 4 Mbit/s, no B-frames) from %s\n", qPrintable(url));
    std::printf("CPU cores: %u; Qt platform: %s; widgets %s; stream server in its own process\n",
                std::thread::hardware_concurrency(), qPrintable(QGuiApplication::platformName()),
                o.show ? "shown" : "not shown");
    std::printf("Widget: %s\n", o.playerWidget ? "FFmpegPlayer (the player widget)" : "FrameView");
    std::printf("Player type %d; CPU %% = CPU time / wall time x 100 (100 %% = one core busy)\n", o.type);
    std::fflush(stdout);
    int status = 0;

    // 1. Player path against the bare reference: alternating rounds, so that
    // other load on the machine weighs on both alike; the median round counts.
    if (o.only.isEmpty() || o.only == "ratio") {
        std::printf("\n1. One stream: player path vs bare FFmpeg decode+scale on one thread "
                    "(median of %d alternating rounds of %.0f s each)\n\n",
                    o.ratioRounds, o.ratioDurationS);
        std::printf("| tile | player CPU %% | reference CPU %% | ratio | ratios of the rounds | player pictures "
                    "| reference pictures |\n");
        std::printf("|---|---:|---:|---:|---|---:|---:|\n");
        std::fflush(stdout);
        for (const QSize tile : {QSize(640, 360), QSize(screenWidth, screenHeight)}) {
            std::vector<double> players;
            std::vector<double> references;
            std::vector<double> ratios;
            long playerPictures = 0;
            long referencePictures = 0;
            for (int round = 0; round < o.ratioRounds; ++round) {
                Window w;
                {
                    PlayerSet set(&window, url, 1, tile, o.type);
                    if (!set.waitAllShowing(20000)) {
                        std::fprintf(stderr, "no picture from the player\n");
                        return 1;
                    }
                    pump(int(o.warmupS * 1000));
                    w = measure(set, o.ratioDurationS, false);
                }
                pump(200);
                const ReferenceResult r =
                    runReference(url.toStdString(), tile.width(), tile.height(), o.warmupS, o.ratioDurationS);
                if (!r.ok) {
                    std::fprintf(stderr, "reference failed: %s\n", r.error.c_str());
                    return 1;
                }
                players.push_back(100.0 * w.cpuSeconds / w.wallSeconds);
                references.push_back(100.0 * r.cpuSeconds / r.wallSeconds);
                ratios.push_back(players.back() / references.back());
                playerPictures += w.delivered;
                referencePictures += r.frames;
            }
            QStringList each;
            for (const double ratio : ratios)
                each << QString::number(ratio, 'f', 2);
            std::printf("| %dx%d | %.1f | %.1f | %.2f | %s | %ld | %ld |\n", tile.width(), tile.height(),
                        median(players), median(references), median(ratios), qPrintable(each.join(", ")),
                        playerPictures, referencePictures);
            std::fflush(stdout);
        }
    }

    // 2. Simultaneous streams.
    if (o.only.isEmpty() || o.only == "streams") {
        std::printf("\n2. Simultaneous streams in a %dx%d grid (%.0f s each after %.0f s of play)\n\n", screenWidth,
                    screenHeight, o.durationS, o.warmupS);
        std::printf("| streams | tile | CPU per stream %% | CPU total %% | source frames | dropped | dropped %% "
                    "| RSS start MiB | RSS end MiB | RSS growth 2nd half MiB |\n");
        std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        std::fflush(stdout);
        for (const int count : o.counts) {
            const int columns = int(std::ceil(std::sqrt(double(count))));
            const QSize tile(screenWidth / columns, screenHeight / columns);
            Window w;
            {
                PlayerSet set(&window, url, count, tile, o.type);
                if (!set.waitAllShowing(30000)) {
                    std::fprintf(stderr, "not every player shows a picture\n");
                    status = 1;
                    continue;
                }
                pump(int(o.warmupS * 1000));
                w = measure(set, o.durationS, o.threads);
            }
            pump(300);
            const long dropped = std::max(0L, w.expected - w.delivered);
            std::printf("| %d | %dx%d | %.1f | %.1f | %ld | %ld | %.2f | %.0f | %.0f | %+.1f |\n", count,
                        tile.width(), tile.height(), 100.0 * w.cpuSeconds / w.wallSeconds / count,
                        100.0 * w.cpuSeconds / w.wallSeconds, w.expected, dropped,
                        w.expected > 0 ? 100.0 * dropped / w.expected : 0.0, w.rssStartKb / 1024.0,
                        w.rssEndKb / 1024.0, (w.rssEndKb - w.rssHalfKb) / 1024.0);
            if (o.threads)
                printThreads(w);
            std::fflush(stdout);
        }
    }

    // 3. Open to first picture.
    if (o.only.isEmpty() || o.only == "open") {
        std::printf("\n3. From the start of the stream thread to the first picture at the widget (%d opens, "
                    "loopback)\n\n",
                    o.opens);
        std::printf("| player type | median ms | min ms | max ms |\n|---|---:|---:|---:|\n");
        std::vector<int> types{0};
#if VANTREL_BENCH_HAS_OWN_READER
        types.push_back(1);
#endif
        for (const int type : types) {
            std::vector<double> times;
            for (int i = 0; i < o.opens; ++i) {
                PlayerSet set(&window, url, 1, QSize(640, 360), type);
                if (set.waitAllShowing(20000))
                    times.push_back(double(set.all().front()->firstFrameMs));
            }
            if (times.empty()) {
                std::printf("| %d | no picture | | |\n", type);
                status = 1;
                continue;
            }
            std::printf("| %d (%s) | %.0f | %.0f | %.0f |\n", type, type == 0 ? "FFmpegThread" : "H265Thread",
                        median(times), *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()));
            std::fflush(stdout);
        }
#if !VANTREL_BENCH_HAS_OWN_READER
        std::printf("(player type 1, the own HTTP-FLV reader, is not part of this build)\n");
#endif
    }

    server.terminate();
    if (!server.waitForFinished(3000))
        server.kill();
    return status;
}
