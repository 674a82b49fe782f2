#include "jsonbench.h"

#include "jsonparse.h"
#include "procstats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int limitBytes = 16 * 1024 * 1024;

struct Body
{
    QByteArray name;
    QByteArray text;
};

// `open`, then members made by `member(i)` for i = 0, 1... joined by commas
// while the body stays within the limit, then the closer; `count` members.
QByteArray fill(char open, const std::function<QByteArray(int)>& member, int& count)
{
    QByteArray json;
    json.reserve(limitBytes);
    json += open;
    for (count = 0;; ++count) {
        const QByteArray next = member(count);
        if (json.size() + next.size() + 2 > limitBytes)
            break;
        if (count > 0)
            json += ',';
        json += next;
    }
    return json + (open == '{' ? '}' : ']');
}

// One object of distinct 7-byte keys ("k" and six base-36 digits), 12 bytes
// a member: about 1.4 million keys in 16 MiB.
Body manyKeys()
{
    int count = 0;
    const QByteArray json =
        fill('{', [](int i) { return "\"k" + QByteArray::number(i, 36).rightJustified(6, '0') + "\":1"; }, count);
    return {"object of " + QByteArray::number(count) + " keys", json};
}

// An array of small records as the feed sends them (faces), each object
// with the same keys.
Body records()
{
    int count = 0;
    const QByteArray json = fill('[', [](int i) {
        return "{\"ID\":" + QByteArray::number(i) + ",\"X\":10,\"Y\":20,\"W\":4,\"H\":4,\"Name\":\"\\u0424 " +
               QByteArray::number(i) + "\"}";
    }, count);
    return {"array of " + QByteArray::number(count) + " face records", json};
}

struct Figures
{
    double ms = 0;
    double peakMb = 0;
};

// The median time of `rounds` runs of `work`, and the largest growth of the
// peak resident size over the resident size before a run.
Figures measure(int rounds, const std::function<void()>& work)
{
    std::vector<double> times;
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        procstats::resetPeakResident();
        const long before = procstats::residentKb();
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        const long peak = procstats::peakResidentKb();
        if (before >= 0 && peak >= 0)
            f.peakMb = std::max(f.peakMb, double(peak - before) / 1024.0);
    }
    std::sort(times.begin(), times.end());
    f.ms = times[times.size() / 2];
    return f;
}

} // namespace

bool runJsonTable(int rounds)
{
    const std::vector<Body> bodies{
        {"16 MiB of [", QByteArray(limitBytes, '[')},
        manyKeys(),
        records(),
    };
    const bool peakKnown = procstats::resetPeakResident();
    std::printf("\nJSON of network bytes: repeated-key guard against Qt's parse (median of %d; peak = growth of the "
                "resident size%s)\n",
                rounds, peakKnown ? "" : ", unknown here");
    std::printf("| body | bytes | Qt fromJson ms | Qt peak MB | guard ms | guard peak MB | guard / Qt | "
                "jsonparse::parse ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const Body& body : bodies) {
        QJsonParseError qtError{};
        const Figures qt = measure(rounds, [&] { QJsonDocument::fromJson(body.text, &qtError); });
        int repeated = 0;
        const Figures guard = measure(rounds, [&] { repeated = jsonparse::repeatedKeyAt(body.text); });
        const Figures parse = measure(rounds, [&] { jsonparse::parse(body.text); });
        std::printf("| %s | %d | %.1f | %.0f | %.1f | %.0f | %.2f | %.1f |\n", body.name.constData(),
                    int(body.text.size()), qt.ms, qt.peakMb, guard.ms, guard.peakMb, qt.ms > 0 ? guard.ms / qt.ms : 0.0,
                    parse.ms);
        std::fflush(stdout);
        ok = ok && repeated < 0;
    }
    return ok;
}
