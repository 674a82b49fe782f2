#include "dewarper.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr float Pi = 3.1415927f;

// Table value of a ray that reaches no pixel: outside the source, so the
// remap reads black for it.
constexpr float Outside = -1.0f;

float toRadians(float degrees)
{
    return degrees / 180.0f * Pi;
}

// Direction of the point (X, Y) of the view plane on the fisheye picture,
// measured from the Y axis towards the X axis, 0 to 2 pi. Points on the
// axes get the same value as their neighbours.
float azimuth(float X, float Y)
{
    if (X == 0.0f)
        return Y < 0.0f ? Pi : 0.0f;
    if (Y == 0.0f)
        return X > 0.0f ? Pi / 2.0f : 3.0f * Pi / 2.0f;
    const float a = std::atan(std::fabs(Y / X));
    if (X > 0.0f)
        return Y > 0.0f ? Pi / 2.0f - a : Pi / 2.0f + a;
    return Y < 0.0f ? 3.0f * Pi / 2.0f - a : 3.0f * Pi / 2.0f + a;
}

// Sets `value` to the angle in radians; reports whether it changed.
bool storeAngle(float& value, float degrees)
{
    const float radians = toRadians(degrees);
    if (radians == value)
        return false;
    value = radians;
    return true;
}

} // namespace

Dewarper::Dewarper() = default;

void Dewarper::SetAlpha(float degrees)
{
    if (storeAngle(alpha, degrees))
        mapDirty = true;
}

void Dewarper::SetTheta(float degrees)
{
    if (storeAngle(theta, degrees))
        mapDirty = true;
}

void Dewarper::SetFi(float degrees)
{
    if (storeAngle(fi, degrees))
        mapDirty = true;
}

void Dewarper::SetSource(cv::Mat& source)
{
    cv::Mat threeChannels;
    switch (source.empty() ? 0 : source.channels()) {
    case 1:
        cv::cvtColor(source, threeChannels, cv::COLOR_GRAY2BGR);
        break;
    case 3:
        threeChannels = source;
        break;
    case 4:
        cv::cvtColor(source, threeChannels, cv::COLOR_BGRA2BGR);
        break;
    default:
        floatSource.release();
        return;
    }
    threeChannels.convertTo(floatSource, CV_32F, 1.0 / 255.0);

    if (source.cols == sourceWidth && source.rows == sourceHeight)
        return;
    output.create(std::max(outHeight, 0), std::max(outWidth, 0), CV_32FC3);
    radiusScale = source.cols * 0.5f / (Pi / 2.0f);
    centerX = source.cols * 0.5f;
    centerY = source.rows * 0.5f;
    mapDirty = true;
    sourceWidth = source.cols;
    sourceHeight = source.rows;
}

void Dewarper::CreateMap()
{
    if (outWidth < 1 || outHeight < 1) {
        mapX.release();
        mapY.release();
        return;
    }
    mapX.create(outHeight, outWidth, CV_32FC1);
    mapY.create(outHeight, outWidth, CV_32FC1);

    // View plane at distance 1 with the aspect of the output, so that its
    // pixels are square, and a diagonal of 2 tan(alpha / 2).
    planeAspect = float(outWidth) / float(outHeight);
    const float k = planeAspect;
    const float diagonal = 2.0f * k * std::tan(alpha / 2.0f);
    const float w = std::sqrt(diagonal * diagonal / (k * k + 1.0f));
    const float h = w / k;
    // A table one entry wide or high looks straight through the plane's centre.
    const float stepX = outWidth > 1 ? w / float(outWidth - 1) : 0.0f;
    const float stepY = outHeight > 1 ? h / float(outHeight - 1) : 0.0f;
    const float startX = outWidth > 1 ? w / 2.0f : 0.0f;
    const float startY = outHeight > 1 ? h / 2.0f : 0.0f;

    const float sinTheta = std::sin(theta);
    const float cosTheta = std::cos(theta);
    const float sinFi = std::sin(fi);
    const float cosFi = std::cos(fi);

    for (int i = 0; i < outHeight; ++i) {
        const float y = i * stepY - startY;
        // Tilt about the plane's horizontal axis.
        const float z = y * sinTheta + cosTheta;
        const float yt = y * cosTheta - sinTheta;
        const int row = keepOrientation ? i : outHeight - 1 - i;
        float* rowX = mapX.ptr<float>(row);
        float* rowY = mapY.ptr<float>(row);
        for (int j = 0; j < outWidth; ++j) {
            const float x = stepX * j - startX;
            // Direction: turn about the lens axis.
            const float X = x * cosFi + yt * sinFi;
            const float Y = yt * cosFi - x * sinFi;
            const int column = keepOrientation ? j : outWidth - 1 - j;
            float sourceX = Outside;
            float sourceY = Outside;
            // A ray with z < 0 points behind the lens; z == 0 lies on the
            // 90-degree ring.
            if (z >= 0.0f) {
                const float ang = std::atan2(std::sqrt(X * X + Y * Y), z);
                const float psi = azimuth(X, Y);
                sourceX = centerX + radiusScale * ang * std::cos(psi);
                sourceY = centerY - radiusScale * ang * std::sin(psi);
            }
            rowX[column] = sourceX;
            rowY[column] = sourceY;
        }
    }
}

cv::Mat Dewarper::Dewarp(cv::Mat& source)
{
    SetSource(source);
    if (floatSource.empty() || outWidth < 1 || outHeight < 1)
        return cv::Mat();
    // The tables also follow a change of the output size.
    if (mapDirty || mapX.cols != outWidth || mapX.rows != outHeight) {
        CreateMap();
        mapDirty = false;
    }
    cv::remap(floatSource, output, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return output;
}

Dewarper* Dewarper::createDewarper(double viewAngle, double tiltAngle, double direction, cv::Size size)
{
    auto* dewarper = new Dewarper;
    dewarper->outWidth = size.width;
    dewarper->outHeight = size.height;
    dewarper->mapDirty = true;
    dewarper->SetAlpha(float(viewAngle < 3.0 ? 3.0 : viewAngle));
    dewarper->SetTheta(float(tiltAngle));
    dewarper->SetFi(float(direction));
    return dewarper;
}

cv::Size Dewarper::fishEyeHalfSize(int cols, int rows)
{
    return cv::Size(cols / 2, std::min(rows, cols / 2));
}

cv::Rect Dewarper::fishEyeCrop(int cols, int rows)
{
    return cv::Rect(int(0.233 * cols), int(0.036 * rows), int(0.555 * cols), int(0.95 * rows));
}

cv::Mat Dewarper::dewarpFishEye(const cv::Mat& frame, Dewarper*& first, Dewarper*& second,
                                double viewAngle, double tiltAngle, double direction)
{
    const cv::Size half = fishEyeHalfSize(frame.cols, frame.rows);
    const cv::Rect crop = fishEyeCrop(frame.cols, frame.rows);
    if (frame.empty() || half.width < 1 || half.height < 1 || crop.width < 1 || crop.height < 1)
        return cv::Mat();

    if (!first)
        first = createDewarper(viewAngle, tiltAngle, direction, half);
    if (!second)
        second = createDewarper(viewAngle, tiltAngle, direction + 180.0, half);

    cv::Mat region = frame(crop);
    cv::Mat panorama(half.height, 2 * half.width, CV_32FC3);
    Dewarper* const halves[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        Dewarper* dewarper = halves[k];
        dewarper->outWidth = half.width;
        dewarper->outHeight = half.height;
        const cv::Mat view = dewarper->Dewarp(region);
        if (view.empty())
            return cv::Mat();
        // The tables are written turned by 180 degrees: turn the view back.
        // An exact flip, so that no row or column is lost to the border.
        cv::Mat target = panorama(cv::Rect(k * half.width, 0, half.width, half.height));
        cv::flip(view, target, -1);
    }

    cv::Mat picture;
    panorama.convertTo(picture, CV_8U, 255.0);
    return picture;
}

cv::Mat Dewarper::getRotatedCrop(cv::Mat source, bool left, double angle)
{
    if (source.empty())
        return cv::Mat();
    const int m = std::min(source.cols / 2, source.rows);
    const int h = m * source.rows / source.cols;
    if (m < 1 || h < 1)
        return cv::Mat();
    const cv::Mat part = source(cv::Rect(left ? 0 : source.cols - m, (source.rows - h) / 2, m, h));

    const cv::Point2f centre(part.cols * 0.5f, part.rows * 0.5f);
    cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    const cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(part.size()), float(angle)).boundingRect2f();
    rotation.at<double>(0, 2) += box.width / 2.0 - centre.x;
    rotation.at<double>(1, 2) += box.height / 2.0 - centre.y;

    cv::Mat rotated;
    cv::warpAffine(part, rotated, rotation, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    return rotated;
}
