#pragma once

#include <opencv2/core.hpp>

#include <string>

// Turns the circular picture of a fisheye lens (equidistant model: a ray at
// angle a from the lens axis lands radiusScale * a pixels from the centre, the
// 90-degree ring on the left and right edges) into the view of a virtual
// perspective camera with a view angle, a tilt towards the image edge and a
// direction around the lens axis.
//
// The remap tables are computed once and reused for every picture of the same
// size; changing an angle, the source size or the output size recomputes them
// at the next Dewarp. Not thread-safe: one thread at a time.
class Dewarper
{
public:
    Dewarper();

    // Angles in degrees; a value different from the stored one marks the
    // tables for recomputation.
    void SetAlpha(float degrees);  // diagonal view angle
    void SetTheta(float degrees);  // tilt towards the image edge
    void SetFi(float degrees);     // direction around the lens axis

    // Takes the next source picture (8-bit, one, three or four channels; a
    // fourth channel is dropped).
    void SetSource(cv::Mat& source);
    // Computes mapX and mapY for the current angles, source and output size.
    void CreateMap();
    // Dewarps one picture into `output` (outWidth x outHeight, CV_32FC3,
    // values 0..1) and returns it: a header sharing the dewarper's pixels,
    // valid until the next Dewarp. Empty when the source is empty or of an
    // unsupported kind, or the output size is not positive.
    cv::Mat Dewarp(cv::Mat& source);

    // A dewarper for the fisheye panorama: output `size`, the view angle
    // raised to 3 degrees when below it.
    static Dewarper* createDewarper(double viewAngle, double tiltAngle, double direction, cv::Size size);

    // Size of each panorama half for a frame of cols x rows:
    // cols / 2 by min(rows, cols / 2).
    static cv::Size fishEyeHalfSize(int cols, int rows);
    // The part of a frame of cols x rows that holds the fisheye circle.
    static cv::Rect fishEyeCrop(int cols, int rows);

    // The fisheye panorama of one frame: two halves side by side, each
    // fishEyeHalfSize(frame), the first looking in `direction`, the second in
    // `direction` + 180, cut from fishEyeCrop(frame) and turned upright.
    // Creates whichever of the two dewarpers is missing with the given angles;
    // existing ones keep theirs (the caller owns both and deletes them to
    // apply new angles) and are resized to the frame. Returns a new CV_8UC3
    // picture with the frame's channel order, 2 * (cols / 2) by
    // min(rows, cols / 2); empty when the frame is too small or of an
    // unsupported kind. The caller serialises calls that share dewarpers.
    static cv::Mat dewarpFishEye(const cv::Mat& frame, Dewarper*& first, Dewarper*& second,
                                 double viewAngle, double tiltAngle, double direction);

    // A centred region at the left or right end of `source` (side m = min of
    // half the width and the height, height m * source height / source width),
    // rotated by `angle` degrees about its centre into the bounding box of the
    // rotated rectangle.
    static cv::Mat getRotatedCrop(cv::Mat source, bool left, double angle);

    bool mapDirty = true;          // tables must be computed before the next remap
    int outWidth = 800;            // size of the dewarped picture
    int outHeight = 400;
    float planeAspect = 2.0f;      // width-to-height ratio of the virtual view plane: that of the output
    float alpha = 0.0f;            // radians: diagonal view angle
    float theta = 0.0f;            // radians: tilt towards the image edge
    float fi = 0.0f;               // radians: direction around the lens axis
    bool keepOrientation = false;  // false: tables written turned by 180 degrees
    float centerX = 0.0f;          // centre of the source in pixels
    float centerY = 0.0f;
    float radiusScale = 0.0f;      // pixels per radian
    int sourceWidth = 0;           // size of the last source
    int sourceHeight = 0;
    cv::Mat output;                // dewarped picture, CV_32FC3
    cv::Mat floatSource;           // last source as CV_32FC3, values 0..1
    cv::Mat mapX;                  // CV_32FC1, outHeight rows of outWidth: source x
    cv::Mat mapY;                  // CV_32FC1, outHeight rows of outWidth: source y
};
