#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "percentbox.h"
#include "statuslabel.h"

// The states of the status modules (fire and smoke, sabotage, loud sound) as
// the video shows them, without widgets: one status picture per state near
// the top-left corner of the frame, one under the other, and for fire and
// smoke the boxes the module reported. The newest state is drawn on every
// frame, whatever the frame's time.
//
// What a state keeps is bounded when its record arrives: the status word and
// the first `maxBoxes` boxes (the outlines of as many fires as a frame can
// show apart; 256 already cover a full-HD frame).
class StatusOverlay
{
public:
    static constexpr int maxBoxes = 256;

    enum class Level {
        None,    // no status text: nothing shown, no place taken
        Normal,
        Warning,
        Alarm,   // the module's own word: "FIRE", "SMOKE", "SABOTAGE", "LOUDSOUND"
        Other,   // a text of no picture: nothing shown, the place taken
    };
    struct State {
        Level level = Level::None;
        std::vector<percentbox::Box> boxes; // only where the line draws boxes
    };
    // A record's states, one per line of the overlay; a line the record does
    // not speak of keeps its state.
    struct Record {
        std::optional<State> lines[2];
    };

    // The state of a status object (`value`; anything else is no state):
    // `alarm` names the module's alarm word; with `withBoxes` the "Rect"s of
    // its "Detections" are read too.
    static State readState(const QJsonValue& value, const QString& alarm, bool withBoxes);

    StatusOverlay(const StatusOverlay&) = delete;
    StatusOverlay& operator=(const StatusOverlay&) = delete;

    void add(Record record);
    // Nothing waits for its time here: the states stay.
    void clear() {}
    // Draws the lines that have a state, the first at `y` + 50, each next one
    // 50 pixels below the one before; returns the bottom of the last line
    // drawn, 0 when none is.
    int draw(cv::Mat* frame, int y) const;

protected:
    struct Line {
        // Pictures for Normal, Warning and Alarm; a missing one shows nothing.
        QString pictures[3];
        StatusLabel::Fit fit = StatusLabel::Fit::Clip;
        cv::Scalar boxColour;
    };
    explicit StatusOverlay(std::vector<Line> lines);

private:
    struct Shown {
        std::unique_ptr<StatusLabel> pictures[3];
        StatusLabel::Fit fit;
        cv::Scalar boxColour;
    };
    std::vector<Shown> shown;
    int lineCount = 0;
    State states[2];
};

// Fire (line 0) and smoke (line 1); smoke only while the module watches for it.
class FireOverlay : public StatusOverlay
{
public:
    FireOverlay();
    // `smoke`: the module's "SmokeDetection" is 1; otherwise a smoke state
    // is not taken.
    static Record bounded(const QJsonObject& record, bool smoke);
};

// Sabotage: every record replaces the state, also one without it.
class SabotageOverlay : public StatusOverlay
{
public:
    SabotageOverlay();
    static Record bounded(const QJsonObject& record);
};

// Loud sound: every record replaces the state; a picture is drawn only where
// it fits whole.
class LoudSoundOverlay : public StatusOverlay
{
public:
    LoudSoundOverlay();
    static Record bounded(const QJsonObject& record);
};
