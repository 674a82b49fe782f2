/*
 * Follows objects from frame to frame by pairing tracks with detections. Each Update builds a cost
 * table, lets the solver pair the two sides, rejects pairs too far apart, drops tracks skipped too
 * often, opens tracks for unpaired detections and moves the older ones through their filters. Only
 * then, with the centres final, are the two lines tested. The centers and rects passed in must run
 * in parallel, one box per centre.
 */
#include "ObjectTracker.h"

#include "HungarianAlg/HungarianAlg.h"
#include "Utils.h"

#include <cmath>

Track::Track(size_t id, cv::Point2f center, cv::Rect rect, float dt, float accelNoiseMag)
    : trackID(id)
    , center(center)
    , rect(rect)
    , kalman(center, dt, accelNoiseMag)
{
}

ObjectTracker::ObjectTracker(ObjectTrackerParams params)
    : dt(params.dt)
    , accelNoiseMag(params.accelNoiseMag)
    , distThres(params.distThres)
    , maxSkippedFrames(params.maxSkippedFrames)
    , maxTraceLength(params.maxTraceLength)
{
}

void ObjectTracker::SetDetectionLine(cv::Point a1, cv::Point b1, cv::Point a2, cv::Point b2)
{
    line1A = a1;
    line1B = b1;
    line2A = a2;
    line2B = b2;
    // Before the first call no track has a side yet, because Update returns ahead of the side test
    // while linesSet is false.
    if (linesSet) {
        // New lines: the sides seen so far mean nothing any more.
        for (auto& track : tracks) {
            track->sign1 = 0;
            track->sign2 = 0;
            track->direction = 0;
        }
    }
    linesSet = true;
}

void ObjectTracker::AddTrack(cv::Point2f center, cv::Rect rect)
{
    tracks.push_back(std::make_unique<Track>(nextTrackID++, center, rect, dt, accelNoiseMag));
}

void ObjectTracker::Update(const std::vector<cv::Point2f>& centers,
                           const std::vector<cv::Rect>& rects, DistType type)
{
    // These new tracks still go through the matching below, where each lies at practically no
    // distance from its own detection.
    if (tracks.empty()) {
        for (size_t i = 0; i < centers.size(); ++i)
            AddTrack(centers[i], rects[i]);
    }

    const size_t trackCount = tracks.size();
    const size_t detectionCount = centers.size();
    std::vector<float> costs(trackCount * detectionCount, 0.0f);
    for (size_t i = 0; i < trackCount; ++i) {
        const Track& track = *tracks[i];
        for (size_t j = 0; j < detectionCount; ++j) {
            float cost = 0;
            if (type == DistCenters) {
                const cv::Point2f d = track.center - centers[j];
                cost = std::sqrt(d.x * d.x + d.y * d.y);
            } else {
                const float tx = track.center.x;
                const float ty = track.center.y;
                const int tw = track.rect.width;
                const int th = track.rect.height;
                const cv::Rect& box = rects[j];
                const float dw = float(tw - box.width);
                // The track stores a centre, so its top edge is derived for comparison with the
                // box: centre y 50 and height 21 give 50 - 10 = 40.
                const float dy = ty - th / 2 - box.y;
                const float dx = tx - tw / 2 - box.x;
                const float dh = float(th - box.height);
                cost = std::sqrt(dw * dw + dy * dy + dx * dx + dh * dh);
            }
            // Column-major layout, one column per detection: with 3 tracks, track 1 and detection
            // 2 meet at 1 + 3 * 2 = 7. The distance check below must use the same formula.
            costs[i + trackCount * j] = cost;
        }
    }

    std::vector<int> assignment;
    AssignmentProblemSolver solver;
    solver.Solve(costs, trackCount, detectionCount, assignment, AssignmentProblemSolver::Optimal);

    for (size_t i = 0; i < trackCount; ++i) {
        if (assignment[i] == -1) {
            ++tracks[i]->skippedFrames;
        } else if (costs[i + trackCount * static_cast<size_t>(assignment[i])] > distThres) {
            // Breaking the pair also frees the detection, which then opens a track of its own
            // further down.
            assignment[i] = -1;
            tracks[i]->skippedFrames = 1;
        }
    }

    // Both lists are erased at the same index so that assignment[i] still belongs to tracks[i].
    // After an erase the next element slides into place i, so i must not advance.
    for (size_t i = 0; i < tracks.size();) {
        if (tracks[i]->skippedFrames > maxSkippedFrames) {
            tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
            assignment.erase(assignment.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }

    // Taken before new tracks are appended: those have no entry in assignment and already sit on
    // their detection, so the filter loop must stop short of them.
    const size_t survivors = tracks.size();
    for (size_t j = 0; j < detectionCount; ++j) {
        if (std::find(assignment.begin(), assignment.end(), static_cast<int>(j)) == assignment.end())
            AddTrack(centers[j], rects[j]);
    }

    for (size_t i = 0; i < survivors; ++i) {
        Track& track = *tracks[i];
        if (assignment[i] >= 0) {
            const size_t j = static_cast<size_t>(assignment[i]);
            track.skippedFrames = 0;
            track.center = track.kalman.Update(centers[j], true);
            track.rect = rects[j];
        } else {
            track.center = track.kalman.Update(cv::Point2f(0, 0), false);
        }
    }

    if (!linesSet)
        return;
    for (auto& trackPtr : tracks) {
        Track& track = *trackPtr;
        cv::Point p(cvRound(track.center.x), cvRound(track.center.y));
        track.direction = 0;
        const int s1 = getSign(line1A, line1B, p);
        const int s2 = getSign(line2A, line2B, p);
        if (track.sign1 < 0 && s1 > 0)
            ++track.crossCounter;
        else if (track.sign1 > 0 && s1 < 0)
            --track.crossCounter;
        if (track.sign2 < 0 && s2 > 0)
            ++track.crossCounter;
        else if (track.sign2 > 0 && s2 < 0)
            --track.crossCounter;
        if (track.crossCounter == 2) {
            track.direction = 1;
            track.crossCounter = 0;
        } else if (track.crossCounter == -2) {
            track.direction = 2;
            track.crossCounter = 0;
        }
        track.sign1 = s1;
        track.sign2 = s2;
    }
}
