// Exposes the tracking classes to the independent reference in reference.py:
//
//   tracking_probe masks W H C    raw frames of W x H x C bytes on stdin; the
//                                 detector's cleaned mask of each on stdout
//   tracking_probe solve          lines "method rows cols cost..." (column by
//                                 column) on stdin; "total col col ..." out
//   tracking_probe kalman         lines "x y" (a detection) or "-" (none);
//                                 the filtered position of each out

#include "Detector/ObjectDetector.h"
#include "HungarianAlg/HungarianAlg.h"
#include "Tracker/Kalman.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int masks(int width, int height, int channels)
{
    cv::Mat frame(height, width, CV_MAKETYPE(CV_8U, channels));
    const size_t bytes = frame.total() * frame.elemSize();
    ObjectDetector detector;
    while (std::fread(frame.data, 1, bytes, stdin) == bytes) {
        detector.Detect(frame);
        const cv::Mat& mask = detector.GetForeground();
        CV_Assert(mask.isContinuous() && mask.type() == CV_8UC1);
        std::fwrite(mask.data, 1, mask.total(), stdout);
    }
    return 0;
}

int solve()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int method = 0;
        size_t rows = 0, columns = 0;
        in >> method >> rows >> columns;
        std::vector<float> costs(rows * columns);
        for (float& c : costs)
            in >> c;
        std::vector<int> assignment;
        AssignmentProblemSolver solver;
        const float total = solver.Solve(costs, rows, columns, assignment,
                                         AssignmentProblemSolver::TMethod(method));
        std::printf("%.6f", double(total));
        for (int a : assignment)
            std::printf(" %d", a);
        std::printf("\n");
    }
    return 0;
}

int kalman()
{
    std::string line;
    std::unique_ptr<OTKalmanFilter> filter;
    while (std::getline(std::cin, line)) {
        float x = 0, y = 0;
        const bool measured = line != "-";
        if (measured)
            std::istringstream(line) >> x >> y;
        if (!filter) {
            filter = std::make_unique<OTKalmanFilter>(cv::Point2f(x, y), 0.2f, 0.5f);
            continue;
        }
        const cv::Point2f p = filter->Update(cv::Point2f(x, y), measured);
        std::printf("%.6f %.6f\n", double(p.x), double(p.y));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "masks"))
        return masks(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 2 && !std::strcmp(argv[1], "solve"))
        return solve();
    if (argc == 2 && !std::strcmp(argv[1], "kalman"))
        return kalman();
    std::cerr << "usage: tracking_probe masks W H C | solve | kalman\n";
    return 2;
}
