// Built from the stream library alone (see player_stream_needs_no_widgets):
// both kinds of stream thread are made, given a frame filter and released,
// so the program needs whatever the stream thread needs, and no more.

#include <QCoreApplication>

#include <memory>

#include <opencv2/core.hpp>

#include "h265thread.h"
#include "helper.h"

namespace {

class NoFilter : public FrameFilter
{
public:
    bool active() const override { return false; }
    void apply(cv::Mat&, double, QSize) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CameraStream stream;
    stream.cameraId = 1;
    for (const char* type : {"0", "1"}) {
        Helper::decoderType = QByteArray(type).toInt();
        std::unique_ptr<FFmpegThread> thread(createStreamThread(stream, QDateTime(), 1.0, false));
        thread->setFrameFilter(std::make_shared<NoFilter>());
        thread->stop();
    }
    Helper::decoderType = -1;
    return 0;
}
