// The frame conversion without a stream: frames made here (flat coloured
// blocks, so that every shown pixel can be traced back to its block) go
// through FrameConverter, and the output size, the shown window of the zoomed
// picture, the pan limits and the aspect fit are checked on the pixels.

#include <QImage>

#include "frameconverter.h"
#include "testenv.h"

extern "C" {
#include <libavutil/imgutils.h>
}

Q_DECLARE_METATYPE(FrameConverter::Output)

namespace {

constexpr int block = 16; // side of a flat block of the scene

QColor sceneColour(int x, int y)
{
    const int bx = x / block;
    const int by = y / block;
    return QColor((bx * 37 + 20) % 256, (by * 53 + 40) % 256, ((bx + by) * 29 + 60) % 256);
}

av::FramePtr allocFrame(int width, int height, AVPixelFormat format)
{
    av::FramePtr frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

// A frame of the block scene in `format` (drawn in RGB24, converted by swscale).
av::FramePtr makeFrame(int width, int height, AVPixelFormat format = AV_PIX_FMT_RGB24)
{
    av::FramePtr rgb = allocFrame(width, height, AV_PIX_FMT_RGB24);
    if (!rgb)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < width; ++x) {
            const QColor c = sceneColour(x, y);
            row[3 * x] = uint8_t(c.red());
            row[3 * x + 1] = uint8_t(c.green());
            row[3 * x + 2] = uint8_t(c.blue());
        }
    }
    if (format == AV_PIX_FMT_RGB24)
        return rgb;
    av::FramePtr out = allocFrame(width, height, format);
    if (!out)
        return nullptr;
    av::SwsPtr sws(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format, SWS_POINT, nullptr,
                                  nullptr, nullptr));
    sws_scale(sws.get(), rgb->data, rgb->linesize, 0, height, out->data, out->linesize);
    return out;
}

// Compares the shown picture with the scene: output pixel (x, y) shows the
// point pan + (x, y) of the zoomed picture, which is the scene scaled to
// int(size * zoom). Only points well inside a block count (the scaler blends
// across block edges). Returns the number of pixels compared.
int compareWithScene(const QImage& shown, QSize source, QPoint pan, double zoom, QString* failure)
{
    const double scaledWidth = int(shown.width() * zoom);
    const double scaledHeight = int(shown.height() * zoom);
    int compared = 0;
    for (int y = 1; y < shown.height(); y += 7) {
        for (int x = 1; x < shown.width(); x += 7) {
            const double sx = (pan.x() + x + 0.5) * source.width() / scaledWidth;
            const double sy = (pan.y() + y + 0.5) * source.height() / scaledHeight;
            const double edgeX = std::fmod(sx, block);
            const double edgeY = std::fmod(sy, block);
            if (edgeX < 3 || edgeX > block - 3 || edgeY < 3 || edgeY > block - 3 || sx >= source.width() - 3 ||
                sy >= source.height() - 3)
                continue;
            const QColor want = sceneColour(int(sx), int(sy));
            const QColor got = shown.pixelColor(x, y);
            if (qAbs(got.red() - want.red()) > 8 || qAbs(got.green() - want.green()) > 8 ||
                qAbs(got.blue() - want.blue()) > 8) {
                *failure = QString("at %1,%2 (scene %3,%4): got %5, want %6")
                               .arg(x)
                               .arg(y)
                               .arg(sx)
                               .arg(sy)
                               .arg(got.name(), want.name());
                return -1;
            }
            ++compared;
        }
    }
    return compared;
}

// One conversion of `frame` as the stream thread makes it.
QImage convert(FrameConverter& converter, const AVFrame* frame, FrameConverter::Output output, QSize streamSize)
{
    if (!converter.prepare(frame, output, streamSize))
        return QImage();
    if (output == FrameConverter::Output::Direct)
        return converter.convertDirect(frame);
    if (!converter.convertRgb24(frame))
        return QImage();
    return converter.rgb24Window();
}

} // namespace

class TestFrameConverter : public QObject
{
    Q_OBJECT

private slots:
    void window_data()
    {
        QTest::addColumn<FrameConverter::Output>("output");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("asked");      // output size given
        QTest::addColumn<bool>("keepAspect");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("askedPan");
        QTest::addColumn<QSize>("size");       // output size shown
        QTest::addColumn<QPoint>("pan");       // shown window's corner

        const auto direct = FrameConverter::Output::Direct;
        const auto rgb24 = FrameConverter::Output::Rgb24;
        QTest::newRow("direct, scaled up") << direct << QSize(160, 120) << QSize(320, 240) << false << 1.0
                                           << QPoint(0, 0) << QSize(320, 240) << QPoint(0, 0);
        QTest::newRow("direct, scaled down, odd") << direct << QSize(320, 240) << QSize(161, 121) << false << 1.0
                                                  << QPoint(0, 0) << QSize(161, 121) << QPoint(0, 0);
        QTest::newRow("direct, zoom 1 ignores a pan") << direct << QSize(160, 120) << QSize(320, 240) << false
                                                      << 1.0 << QPoint(50, 60) << QSize(320, 240) << QPoint(0, 0);
        QTest::newRow("direct, zoom 2, centre") << direct << QSize(160, 120) << QSize(320, 240) << false << 2.0
                                                << QPoint(160, 120) << QSize(320, 240) << QPoint(160, 120);
        QTest::newRow("direct, zoom 2, past right and bottom") << direct << QSize(160, 120) << QSize(320, 240)
                                                               << false << 2.0 << QPoint(1000, 500)
                                                               << QSize(320, 240) << QPoint(320, 240);
        QTest::newRow("direct, zoom 3, past left and top") << direct << QSize(160, 120) << QSize(320, 240) << false
                                                           << 3.0 << QPoint(-5, -1) << QSize(320, 240)
                                                           << QPoint(0, 0);
        QTest::newRow("rgb24, scaled up") << rgb24 << QSize(160, 120) << QSize(320, 240) << false << 1.0
                                          << QPoint(0, 0) << QSize(320, 240) << QPoint(0, 0);
        QTest::newRow("rgb24, zoom 2.5, inside") << rgb24 << QSize(160, 120) << QSize(200, 150) << false << 2.5
                                                 << QPoint(123, 77) << QSize(200, 150) << QPoint(123, 77);
        QTest::newRow("rgb24, zoom 2, past right") << rgb24 << QSize(160, 120) << QSize(200, 150) << false << 2.0
                                                   << QPoint(999, 10) << QSize(200, 150) << QPoint(200, 10);
        QTest::newRow("aspect, wide stream in a tall box") << direct << QSize(192, 108) << QSize(801, 500) << true
                                                           << 1.0 << QPoint(0, 0) << QSize(801, 450)
                                                           << QPoint(0, 0);
        QTest::newRow("aspect, 4:3 stream in a wide box") << direct << QSize(160, 120) << QSize(400, 100) << true
                                                          << 1.0 << QPoint(0, 0) << QSize(133, 100)
                                                          << QPoint(0, 0);
        QTest::newRow("aspect, rgb24, zoomed") << rgb24 << QSize(192, 108) << QSize(400, 300) << true << 2.0
                                               << QPoint(100, 40) << QSize(400, 225) << QPoint(100, 40);
        // Zoomed before the first picture: the pan asked for the unfitted
        // box is held inside the fitted one.
        QTest::newRow("aspect, zoomed, pan past the fitted bottom") << rgb24 << QSize(192, 108) << QSize(400, 300)
                                                                    << true << 2.0 << QPoint(0, 300)
                                                                    << QSize(400, 225) << QPoint(0, 225);
        QTest::newRow("aspect, direct, zoomed, pan past the fitted right") << direct << QSize(160, 120)
                                                                           << QSize(400, 100) << true << 3.0
                                                                           << QPoint(700, 0) << QSize(133, 100)
                                                                           << QPoint(266, 0);
        QTest::newRow("no aspect fit without keepAspect") << direct << QSize(192, 108) << QSize(400, 300) << false
                                                          << 1.0 << QPoint(0, 0) << QSize(400, 300)
                                                          << QPoint(0, 0);
    }

    // The shown window of the zoomed picture at the asked (or held) pan.
    void window()
    {
        QFETCH(FrameConverter::Output, output);
        QFETCH(QSize, source);
        QFETCH(QSize, asked);
        QFETCH(bool, keepAspect);
        QFETCH(double, zoom);
        QFETCH(QPoint, askedPan);
        QFETCH(QSize, size);
        QFETCH(QPoint, pan);

        FrameConverter converter;
        converter.setKeepAspect(keepAspect);
        converter.setGeometry(asked.width(), asked.height(), zoom, askedPan.x(), askedPan.y());
        const av::FramePtr frame = makeFrame(source.width(), source.height());
        QVERIFY(frame);
        const QImage shown = convert(converter, frame.get(), output, source);
        QCOMPARE(converter.pan(), pan);
        QCOMPARE(shown.size(), size);
        QCOMPARE(shown.format(), QImage::Format_RGB32);
        QCOMPARE(QSize(converter.width(), converter.height()), size);
        QString failure;
        const int compared = compareWithScene(shown, source, pan, zoom, &failure);
        QVERIFY2(compared > 100, qPrintable(failure.isEmpty() ? QString("%1 compared").arg(compared) : failure));
        if (output == FrameConverter::Output::Rgb24) {
            // What the detectors draw on: the output-sized top-left part.
            const FrameConverter::Picture picture = converter.rgb24Picture();
            QVERIFY(picture.data);
            QCOMPARE(QSize(picture.width, picture.height), size);
            QVERIFY(picture.stride >= int(size.width() * zoom) * 3);
        }
    }

    // Mid-stream the pictures change size and pixel format (and the output
    // kind, when a detector appears): the scaler follows, the output keeps
    // its size, and the aspect fit is not made again.
    void sourceChanges()
    {
        FrameConverter converter;
        converter.setKeepAspect(true);
        converter.setGeometry(801, 500, 1.0, 0, 0);
        struct Step {
            QSize source;
            AVPixelFormat format;
            FrameConverter::Output output;
        };
        const QList<Step> steps{
            {QSize(192, 108), AV_PIX_FMT_RGB24, FrameConverter::Output::Direct},
            {QSize(160, 120), AV_PIX_FMT_RGB24, FrameConverter::Output::Direct},
            {QSize(160, 120), AV_PIX_FMT_YUV444P, FrameConverter::Output::Direct},
            {QSize(160, 120), AV_PIX_FMT_YUV444P, FrameConverter::Output::Rgb24},
            {QSize(320, 176), AV_PIX_FMT_BGR24, FrameConverter::Output::Direct},
        };
        for (const Step& step : steps) {
            const av::FramePtr frame = makeFrame(step.source.width(), step.source.height(), step.format);
            QVERIFY(frame);
            // The stream's own size stays that of the first pictures.
            const QImage shown = convert(converter, frame.get(), step.output, QSize(192, 108));
            QCOMPARE(shown.size(), QSize(801, 450));
            QString failure;
            const int compared = compareWithScene(shown, step.source, QPoint(0, 0), 1.0, &failure);
            QVERIFY2(compared > 100, qPrintable(QString("%1x%2: %3")
                                                    .arg(step.source.width())
                                                    .arg(step.source.height())
                                                    .arg(failure)));
        }
    }

    // Nothing is converted before an output size is given, nor from an empty
    // frame, nor into a kind of output the scaler was not readied for.
    void nothingToConvert()
    {
        FrameConverter converter;
        const av::FramePtr frame = makeFrame(160, 120);
        QVERIFY(!converter.prepare(frame.get(), FrameConverter::Output::Direct, QSize(160, 120)));
        QVERIFY(converter.convertDirect(frame.get()).isNull());
        converter.setGeometry(64, 48, 1.0, 0, 0);
        av::FramePtr empty(av_frame_alloc());
        QVERIFY(!converter.prepare(empty.get(), FrameConverter::Output::Direct, QSize(160, 120)));
        QVERIFY(converter.prepare(frame.get(), FrameConverter::Output::Direct, QSize(160, 120)));
        QVERIFY(!converter.convertRgb24(frame.get()));
        QVERIFY(converter.rgb24Window().isNull());
        QCOMPARE(converter.convertDirect(frame.get()).size(), QSize(64, 48));
    }

    void panForZoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pan");
        QTest::addColumn<double>("newZoom");
        QTest::addColumn<QPoint>("about");
        QTest::addColumn<QPoint>("newPan");
        QTest::newRow("1 to 2 about the centre") << 1.0 << QPoint(0, 0) << 2.0 << QPoint(400, 225) << QPoint(400, 225);
        QTest::newRow("2 to 1 about the centre") << 2.0 << QPoint(400, 225) << 1.0 << QPoint(400, 225) << QPoint(0, 0);
        QTest::newRow("1 to 1.5 about the corner") << 1.0 << QPoint(0, 0) << 1.5 << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("2 to 4 about a point") << 2.0 << QPoint(100, 50) << 4.0 << QPoint(200, 100)
                                             << QPoint(400, 200);
    }

    // Zooming keeps the scene point under the given output point in place.
    void panForZoom()
    {
        QFETCH(double, zoom);
        QFETCH(QPoint, pan);
        QFETCH(double, newZoom);
        QFETCH(QPoint, about);
        QFETCH(QPoint, newPan);
        FrameConverter converter;
        converter.setGeometry(800, 450, zoom, pan.x(), pan.y());
        QCOMPARE(converter.pan(), pan);
        QCOMPARE(converter.panForZoom(newZoom, about.x(), about.y()), newPan);
    }
};

VANTREL_TEST_MAIN(TestFrameConverter)
#include "tst_frameconverter.moc"
