/*
 * Reduces status records to a level and boxes per line, and draws the latest of them under one
 * another. The static `bounded` functions build a Record through readState, add() merges it into
 * the kept states, and draw() only reads those. The derived classes differ in their pictures, fit
 * and box colour, and in whether a record that lacks a status clears a line or leaves it alone.
 */
#include "statusoverlay.h"

#include <QJsonArray>

#include <algorithm>

StatusOverlay::StatusOverlay(std::vector<Line> lines)
{
    for (const Line& line : lines) {
        Shown s;
        for (int i = 0; i < 3; ++i) {
            // An empty name leaves the pointer null, which draw() checks before use.
            if (!line.pictures[i].isEmpty())
                s.pictures[i] = std::make_unique<StatusLabel>(line.pictures[i]);
        }
        s.fit = line.fit;
        s.boxColour = line.boxColour;
        shown.push_back(std::move(s));
    }
    // Capped at 2, the size of both `states` and Record::lines, which are indexed up to this
    // count.
    lineCount = std::min(int(shown.size()), 2);
}

StatusOverlay::State StatusOverlay::readState(const QJsonValue& value, const QString& alarm, bool withBoxes)
{
    State state;
    const QJsonObject object = value.toObject();
    // Without the key the level stays None and the line gives up its place; a value that is no
    // string matches no word and becomes Other, which keeps it.
    if (!object.contains("StatusText"))
        return state;
    const QString text = object.value("StatusText").toString();
    if (text == "NORMAL")
        state.level = Level::Normal;
    else if (text == "WARNING")
        state.level = Level::Warning;
    else if (text == alarm)
        state.level = Level::Alarm;
    else
        state.level = Level::Other;
    if (!withBoxes)
        return state;
    const QJsonArray detections = object.value("Detections").toArray();
    // The limit counts boxes kept, not entries read, so detections without a "Rect" do not use it
    // up.
    for (int i = 0; i < detections.size() && int(state.boxes.size()) < maxBoxes; ++i) {
        const QJsonObject detection = detections.at(i).toObject();
        if (detection.contains("Rect"))
            state.boxes.push_back(percentbox::readLoose(detection.value("Rect")));
    }
    return state;
}

void StatusOverlay::add(Record record)
{
    for (int i = 0; i < lineCount; ++i) {
        // Only a line that holds a value is replaced, boxes included; an unset one keeps its
        // earlier state.
        if (record.lines[i])
            states[i] = std::move(*record.lines[i]);
    }
}

int StatusOverlay::draw(cv::Mat* frame, int y) const
{
    // With y = 0 and plates 42 high, the first line spans 50 to 92 and the second starts at 142,
    // so 184 is returned. If the first has no state, the second moves up to 50.
    int pos = y + 50;
    int result = 0;
    for (int i = 0; i < lineCount; ++i) {
        const State& state = states[i];
        if (state.level == Level::None)
            continue;
        const Shown& line = shown[size_t(i)];
        int picture = -1;
        if (state.level == Level::Normal)
            picture = 0;
        else if (state.level == Level::Warning)
            picture = 1;
        else if (state.level == Level::Alarm)
            picture = 2;
        if (picture >= 0 && line.pictures[picture])
            line.pictures[picture]->drawAt(frame, 50, pos, line.fit);
        // The Normal picture's height counts for every level, so the lines below do not shift when
        // the level changes or has no picture.
        result = pos + (line.pictures[0] ? line.pictures[0]->height() : 0);
        pos = result + 50;
        // Drawn after this line's picture and before the next one's, so boxes can cover the former
        // and be covered by the latter.
        for (const percentbox::Box& box : state.boxes)
            percentbox::draw(frame, box, line.boxColour);
    }
    return result;
}

// ---------------------------------------------------------------- the modules

FireOverlay::FireOverlay()
    : StatusOverlay({
        Line{{":/images/fire-normal.png", ":/images/fire-warning.png", ":/images/fire-fire.png"},
             StatusLabel::Fit::Clip,
             cv::Scalar(255, 0, 0)},
        Line{{":/images/smoke-normal.png", ":/images/smoke-warning.png", ":/images/smoke-smoke.png"},
             StatusLabel::Fit::Clip,
             cv::Scalar(150, 150, 150)},
    })
{
}

// An event that is present but has no status text still fills its line, with level None, and so
// removes what was shown; an absent event leaves the line as it was.
StatusOverlay::Record FireOverlay::bounded(const QJsonObject& record, bool smoke)
{
    Record kept;
    if (record.contains("FireDetectionEvent"))
        kept.lines[0] = readState(record.value("FireDetectionEvent"), "FIRE", true);
    if (smoke && record.contains("SmokeDetectionEvent"))
        kept.lines[1] = readState(record.value("SmokeDetectionEvent"), "SMOKE", true);
    return kept;
}

SabotageOverlay::SabotageOverlay()
    : StatusOverlay({
        Line{{":/images/sabotage-normal.png", ":/images/sabotage-warning.png", ":/images/sabotage-sabotage.png"},
             StatusLabel::Fit::Clip,
             cv::Scalar()},
    })
{
}

StatusOverlay::Record SabotageOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    // Set without a check for the key: a missing event reads as an empty object, hence None, and
    // clears the display.
    kept.lines[0] = readState(record.value("SabotageDetectionEvent"), "SABOTAGE", false);
    return kept;
}

// No Warning picture is given, so that level draws nothing but still takes its place.
LoudSoundOverlay::LoudSoundOverlay()
    : StatusOverlay({
        Line{{":/images/loudsound-normal.png", QString(), ":/images/loudsound-loudsound.png"},
             StatusLabel::Fit::Whole,
             cv::Scalar()},
    })
{
}

StatusOverlay::Record LoudSoundOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.lines[0] = readState(record.value("LoudSoundDetectionEvent"), "LOUDSOUND", false);
    return kept;
}
