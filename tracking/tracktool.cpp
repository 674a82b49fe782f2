// vantrel-track: runs the local measurers on raw bgr24 frames read from
// standard input (as `ffmpeg ... -f rawvideo -pix_fmt bgr24 -` writes them)
// and prints what they find, one line per frame.
//
//   vantrel-track --size WxH crossing --line1 X1,Y1,X2,Y2 --line2 X1,Y1,X2,Y2 [--min-size WxH]
//   vantrel-track --size WxH queue --zone X,Y:X,Y:... [--heights FAR,NEAR]
//   vantrel-track --size WxH zones --zone X,Y:X,Y:... [--zone ...] [--history N]
//
// The queue measurer takes the first frame as the picture of the empty scene.

#include "CrossingLineDetectorInterface.h"
#include "QueueDetection/QueueDetectorInterface.h"
#include "WorkplaceInterface/WorkplaceActivityDetectorInterface.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The largest picture side the tool takes: 8K pictures (7680 x 4320) fit;
// anything larger is a typing error rather than a camera.
constexpr int maxSide = 8192;

// Returns the exit code 2 so that main can end with "return usage(...)". Failures after the
// arguments were accepted end with 1 instead.
int usage(const char* message)
{
    std::cerr << "vantrel-track: " << message << "\n"
              << "usage: vantrel-track --size WxH crossing --line1 X1,Y1,X2,Y2 --line2 X1,Y1,X2,Y2"
                 " [--min-size WxH]\n"
              << "       vantrel-track --size WxH queue --zone X,Y:X,Y:... [--heights FAR,NEAR]\n"
              << "       vantrel-track --size WxH zones --zone X,Y:X,Y:... [--zone ...]"
                 " [--history N]\n";
    return 2;
}

// Whole numbers separated by any of `separators`; false on anything else.
bool parseInts(const std::string& text, const char* separators, std::vector<int>& out)
{
    out.clear();
    std::string token;
    // Ends the number collected so far. An empty token is refused, which rules out doubled and
    // leading separators such as "1,,2" or ",1".
    auto flush = [&]() {
        if (token.empty())
            return false;
        size_t used = 0;
        try {
            // stoi throws for a lone "-" and for values outside int. It also stops quietly at a
            // minus sign inside the token: "12-3" gives 12 with 2 of 4 characters used, and the
            // length check below refuses that.
            out.push_back(std::stoi(token, &used));
        } catch (...) {
            return false;
        }
        const bool whole = used == token.size();
        token.clear();
        return whole;
    };
    for (char c : text) {
        if (std::strchr(separators, c)) {
            if (!flush())
                return false;
        } else if ((c >= '0' && c <= '9') || c == '-') {
            token += c;
        } else {
            return false;
        }
    }
    // No separator follows the last number, so it is stored here. The same call makes an empty
    // text or a trailing separator fail.
    return flush();
}

// Commas and colons are treated alike, so "10,20:30,40:50,60" becomes six numbers that are then
// paired into three corners. An odd count or fewer than six numbers is refused, and polygon is
// then left unchanged.
bool parsePolygon(const std::string& text, std::vector<cv::Point>& polygon)
{
    std::vector<int> values;
    if (!parseInts(text, ",:", values) || values.size() < 6 || values.size() % 2)
        return false;
    polygon.clear();
    for (size_t i = 0; i < values.size(); i += 2)
        polygon.emplace_back(values[i], values[i + 1]);
    return true;
}

// Fills a frame that is already allocated; its size decides how many bytes are read. A partial
// last frame gives false just like the end of the input, so it is not measured.
bool readFrame(cv::Mat& frame)
{
    const size_t bytes = frame.total() * frame.elemSize();
    return std::fread(frame.data, 1, bytes, stdin) == bytes;
}

std::string boxesText(const std::vector<cv::Rect>& boxes)
{
    std::ostringstream out;
    for (size_t i = 0; i < boxes.size(); ++i)
        out << (i ? " " : "") << boxes[i].x << ',' << boxes[i].y << ',' << boxes[i].width << ','
            << boxes[i].height;
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    cv::Size size;
    std::string mode;
    std::vector<int> line1, line2, minSize{0, 0}, heights{1000, 1000};
    std::vector<std::vector<cv::Point>> zones;
    int history = 15;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so that the loop does
        // not read it as an option. It fails when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        std::vector<int> numbers;
        if (arg == "crossing" || arg == "queue" || arg == "zones") {
            mode = arg;
        } else if (arg == "--size") {
            // parseInts lets minus signs through, so zero and negative sides have to be refused
            // here.
            if (!value(text) || !parseInts(text, "x", numbers) || numbers.size() != 2
                || numbers[0] <= 0 || numbers[1] <= 0)
                return usage("--size needs WxH");
            // Checked before anything is allocated. With both sides at 8192 a three-byte-per-pixel
            // frame takes 201,326,592 bytes.
            if (numbers[0] > maxSide || numbers[1] > maxSide)
                return usage(("--size is too large: each side at most " + std::to_string(maxSide)).c_str());
            size = cv::Size(numbers[0], numbers[1]);
        } else if (arg == "--line1" || arg == "--line2") {
            if (!value(text) || !parseInts(text, ",", numbers) || numbers.size() != 4)
                return usage("a line needs X1,Y1,X2,Y2");
            (arg == "--line1" ? line1 : line2) = numbers;
        } else if (arg == "--min-size") {
            if (!value(text) || !parseInts(text, "x", minSize) || minSize.size() != 2)
                return usage("--min-size needs WxH");
        } else if (arg == "--heights") {
            if (!value(text) || !parseInts(text, ",", heights) || heights.size() != 2
                || heights[0] < 0 || heights[1] < 0)
                return usage("--heights needs FAR,NEAR in thousandths of the picture height");
        } else if (arg == "--zone") {
            std::vector<cv::Point> polygon;
            if (!value(text) || !parsePolygon(text, polygon))
                return usage("--zone needs at least three points X,Y:X,Y:X,Y");
            zones.push_back(polygon);
        } else if (arg == "--history") {
            // With no separators given, only a single number passes and "1,2" is refused. Success
            // means at least one value was stored, so numbers[0] exists.
            if (!value(text) || !parseInts(text, "", numbers) || numbers[0] < 1)
                return usage("--history needs a number of frames, at least 1");
            history = numbers[0];
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    // These checks wait until the loop is over because the options and the mode may come in any
    // order.
    if (size.empty())
        return usage("--size is required");
    if (mode.empty())
        return usage("choose crossing, queue or zones");
    if (mode == "crossing" && (line1.empty() || line2.empty()))
        return usage("crossing needs --line1 and --line2");
    if (mode == "queue" && zones.size() != 1)
        return usage("queue needs one --zone");
    if (mode == "zones" && zones.empty())
        return usage("zones needs at least one --zone");

    cv::Mat frame;
    try {
        // One buffer is allocated here and refilled for every frame. Running out of memory can
        // surface as an OpenCV exception or as bad_alloc, so both are caught.
        frame.create(size, CV_8UC3);
    } catch (const cv::Exception&) {
        std::cerr << "vantrel-track: no memory for a picture of " << size.width << "x" << size.height << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "vantrel-track: no memory for a picture of " << size.width << "x" << size.height << "\n";
        return 1;
    }
    // All three measurers are constructed, but only the one for the chosen mode is given its
    // parameters.
    CrossingLineDetectorInterface crossing;
    QueueDetectorInterface queue;
    WorkplaceActivityDetectorInterface activity;
    if (mode == "crossing") {
        crossing.Init(cv::Size(minSize[0], minSize[1]));
        crossing.SetDetectionLines({line1[0], line1[1]}, {line1[2], line1[3]},
                                   {line2[0], line2[1]}, {line2[2], line2[3]});
    } else if (mode == "zones") {
        activity.SetAlgorithmParams(15, 5, WA_GRAY);
        // The cast cannot wrap a negative number, since --history accepts nothing below 1 and the
        // default is 15.
        activity.SetDetectorParams(zones, static_cast<unsigned>(history));
    } else {
        queue.SetAlgorithmParams(50, 15, BG_HSV_VALUE);
    }

    long in = 0;
    long out = 0;
    unsigned weightedArea = 0;
    std::vector<CrossingLineEvent> events;
    std::vector<double> fractions;
    try {
        // The loop ends at the first incomplete read. The frame number is printed without a line
        // break; the branch for the mode completes the line.
        for (long index = 0; readFrame(frame); ++index) {
            std::printf("frame %ld", index);
            if (mode == "crossing") {
                cv::Mat grey;
                cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
                crossing.Update(grey, events);
                std::printf(" boxes [%s] tracks [", boxesText(crossing.GetDetects()).c_str());
                for (size_t i = 0; i < events.size(); ++i) {
                    const CrossingLineEvent& e = events[i];
                    std::printf("%s%zu@%d,%d dir %d", i ? " " : "", e.trackID, e.center.x,
                                e.center.y, e.direction);
                    in += e.direction == 1;
                    // Each comparison adds 0 or 1, so in and out are running totals over all
                    // frames so far. A direction other than 1 or 2 is printed but counted in
                    // neither.
                    out += e.direction == 2;
                }
                std::printf("] in %ld out %ld\n", in, out);
            } else if (mode == "queue") {
                // The first frame sets up the scene and is then measured like the rest, so it gets
                // an output line too. The area returned here is the denominator for the whole run.
                if (index == 0)
                    weightedArea = queue.SetDetectorParams(frame, zones[0], unsigned(heights[0]),
                                                           unsigned(heights[1]));
                unsigned count = 0;
                queue.Update(frame, count);
                // A count of 250 in a weighted area of 1000 prints as 25%. An area of 0 prints 0%
                // instead of dividing by zero.
                const double percent =
                    weightedArea ? std::round(double(count) / weightedArea * 100) : 0.0;
                std::printf(" count %u of %u (%.0f%%)\n", count, weightedArea, percent);
            } else {
                // Emptied before each update, so that values of the previous frame cannot be
                // printed again.
                fractions.clear();
                activity.Update(frame, fractions);
                std::printf(" zones");
                for (double f : fractions)
                    std::printf(" %.4f", f);
                std::printf("\n");
            }
        }
    } catch (const cv::Exception& e) {
        // An OpenCV error ends the run with code 1 and without the crossing totals; the lines
        // already printed stand.
        std::cerr << "vantrel-track: " << e.what() << "\n";
        return 1;
    }
    if (mode == "crossing")
        std::printf("total in %ld out %ld\n", in, out);
    return 0;
}
