#pragma once

// Per-pixel background model: every pixel keeps a few earlier colour samples;
// a pixel that matches enough of them is background. Background pixels now and
// then refresh one of their own samples and spread their value into a
// neighbour's samples.

#include <opencv2/core.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace vibe {

class VIBE
{
public:
    static constexpr int RandomTableSize = 65535;

    VIBE(int channels, int samples, int radius, int distance_threshold, int matching_threshold,
         int update_factor);

    void init(const cv::Mat& img);
    void update(const cv::Mat& img);
    cv::Mat& getMask() { return mask_; }
    std::pair<int, int> getRndNeighbor(int row, int col);

    // The numbers the model draws from, for checking against the C library.
    const std::vector<int>& randomTable() const { return random_table_; }
    int randomIndex() const { return random_index_; }

private:
    unsigned nextRandom();

    int samples_;
    int channels_;
    int radius_;
    int distance_threshold_;
    int matching_threshold_;
    int update_factor_;
    cv::Size size_;
    std::unique_ptr<unsigned char[]> model_;
    cv::Mat mask_;
    std::vector<int> random_table_;
    int random_index_ = 0;
};

} // namespace vibe
