/*
 * Loads a picture once as RGB pixels and copies the part that fits into a frame.
 */
#include "statuslabel.h"

StatusLabel::StatusLabel(const QString& resource)
{
    QImage loaded(resource);
    if (loaded.isNull())
        return;
    picture = loaded.convertToFormat(QImage::Format_RGB888);
    // The row stride is passed because QImage pads rows to 4 bytes: 50 pixels take 150 bytes but
    // occupy 152.
    mat = cv::Mat(picture.height(), picture.width(), CV_8UC3, picture.bits(), size_t(picture.bytesPerLine()));
}

bool StatusLabel::drawAt(cv::Mat* frame, int x, int y, Fit fit) const
{
    if (!frame || frame->empty() || frame->type() != CV_8UC3 || mat.empty())
        return false;
    const cv::Rect wanted(x, y, mat.cols, mat.rows);
    const cv::Rect inside = wanted & cv::Rect(0, 0, frame->cols, frame->rows);
    if (inside.empty() || (fit == Fit::Whole && inside != wanted))
        return false;
    // Shifts the visible part into label coordinates: at x = -10 copying starts at label column
    // 10.
    mat(cv::Rect(inside.x - x, inside.y - y, inside.width, inside.height)).copyTo((*frame)(inside));
    return true;
}
