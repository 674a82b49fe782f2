/*
 * Classifies each pixel as background or foreground by comparing it with stored colour samples.
 * The constructor fills a table of random numbers, init builds the samples and the mask from one
 * picture, and update then judges each later picture and refreshes some samples. The choices of
 * samples and neighbours draw on the same table through one moving index, so results depend on the
 * order of the draws.
 */
#include "VIBE.h"

#include <cstdlib>

namespace vibe {

VIBE::VIBE(int channels, int samples, int radius, int distance_threshold, int matching_threshold,
           int update_factor)
    : samples_(samples)
    , channels_(channels)
    , radius_(radius)
    , distance_threshold_(distance_threshold)
    , matching_threshold_(matching_threshold)
    , update_factor_(update_factor)
    , random_table_(RandomTableSize)
{
    // The fixed seed makes runs repeatable with the same C library. It also restarts the rand
    // sequence for the whole process.
    srand(0);
    for (int& value : random_table_)
        value = rand();
}

unsigned VIBE::nextRandom()
{
    // The index moves before the read, so the first draw takes entry 1; after the last entry it
    // wraps to 0.
    random_index_ = (random_index_ + 1) % RandomTableSize;
    return static_cast<unsigned>(random_table_[random_index_]);
}

std::pair<int, int> VIBE::getRndNeighbor(int row, int col)
{
    const unsigned d = static_cast<unsigned>(2 * radius_ + 1);
    // One draw picks a cell of the square around the pixel. With radius 1, d is 3 and v = 5 gives
    // the same row and the next column; v = 4 is the pixel itself. Cells beyond the picture are
    // clamped to its edge.
    const unsigned v = nextRandom() % (d * d);
    int r = row + static_cast<int>(v / d) - radius_;
    int c = col + static_cast<int>(v % d) - radius_;
    r = std::max(std::min(r, size_.height - 1), 0);
    c = std::max(std::min(c, size_.width - 1), 0);
    return {r, c};
}

void VIBE::init(const cv::Mat& img)
{
    CV_Assert(img.channels() == channels_);
    size_ = img.size();
    const size_t pixels = static_cast<size_t>(size_.width) * size_.height;
    const size_t pixelBytes = static_cast<size_t>(samples_) * channels_;
    // Samples lie pixel by pixel, then sample by sample, then channel by channel. A 640 x 480
    // picture with one channel and 20 samples takes 6,144,000 bytes.
    model_.reset(new unsigned char[pixels * pixelBytes]);
    mask_ = cv::Mat::zeros(size_, CV_8UC1);

    const unsigned char* image = img.data;
    unsigned char* model = model_.get();
    for (int row = 0; row < size_.height; ++row) {
        for (int col = 0; col < size_.width; ++col) {
            const size_t pixel = static_cast<size_t>(row) * size_.width + col;
            unsigned char* pixelModel = model + pixel * pixelBytes;
            // Sample 0 is the pixel's own colour; the others are borrowed from around it, which
            // gives the model some variety from a single picture.
            for (int c = 0; c < channels_; ++c)
                pixelModel[c] = image[pixel * channels_ + c];
            for (int k = 1; k < samples_; ++k) {
                const auto [nr, nc] = getRndNeighbor(row, col);
                const size_t neighbor = static_cast<size_t>(nr) * size_.width + nc;
                for (int c = 0; c < channels_; ++c)
                    pixelModel[k * channels_ + c] = image[neighbor * channels_ + c];
            }
        }
    }
}

void VIBE::update(const cv::Mat& img)
{
    CV_Assert(channels_ == img.channels() && size_ == img.size());
    const size_t pixelBytes = static_cast<size_t>(samples_) * channels_;
    const unsigned char* image = img.data;
    unsigned char* model = model_.get();
    unsigned char* mask = mask_.data;

    for (int row = 0; row < size_.height; ++row) {
        for (int col = 0; col < size_.width; ++col) {
            const size_t pixel = static_cast<size_t>(row) * size_.width + col;
            const unsigned char* value = image + pixel * channels_;
            unsigned char* pixelModel = model + pixel * pixelBytes;

            int matches = 0;
            bool background = false;
            for (int k = 0; k < samples_; ++k) {
                const unsigned char* sample = pixelModel + k * channels_;
                bool match = true;
                for (int c = 0; c < channels_ && match; ++c)
                    match = std::abs(int(value[c]) - int(sample[c])) < distance_threshold_;
                // The comparison is strict: with a matching threshold of 2, a third match is
                // needed, and the search then stops. A sample matches only if every channel
                // differs by less than the distance threshold.
                if (match && ++matches > matching_threshold_) {
                    background = true;
                    break;
                }
            }
            if (!background) {
                // A foreground pixel leaves the model alone, so its colour is not learned from
                // this position.
                mask[pixel] = 255;
                continue;
            }
            mask[pixel] = 0;
            // On average one background pixel in update_factor_ goes on to refresh samples, so the
            // factor must not be 0.
            if (nextRandom() % static_cast<unsigned>(update_factor_) != 0)
                continue;

            const unsigned own = nextRandom() % static_cast<unsigned>(samples_);
            for (int c = 0; c < channels_; ++c)
                pixelModel[own * channels_ + c] = value[c];

            // The neighbour's samples change in place, so pixels visited later in this same pass
            // are already compared with the new value.
            const auto [nr, nc] = getRndNeighbor(row, col);
            const size_t neighbor = static_cast<size_t>(nr) * size_.width + nc;
            const unsigned spread = nextRandom() % static_cast<unsigned>(samples_);
            unsigned char* neighborModel = model + neighbor * pixelBytes;
            for (int c = 0; c < channels_; ++c)
                neighborModel[spread * channels_ + c] = value[c];
        }
    }
}

} // namespace vibe
