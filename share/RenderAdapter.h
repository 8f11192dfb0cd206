#pragma once

// The share window's one way into the renderer: its choices made a
// command line as risuem-render would be given, planned and rendered by
// the renderer's own code. Nothing else in share/ names the renderer's
// entry points.

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class PointList;
struct Place;

// What the window lets people change.
struct ShareChoice
{
    QString place;        // a place's id; empty for a file of `format`
    QString format = QStringLiteral("gif");
    QString colour = QStringLiteral("#0000ff");
    QString background;   // empty: white; "#rrggbb" or "transparent"
    int dotSize = 7;
    double speedup = 1;   // or
    double lengthS = 0;   // the whole length in seconds (0: as drawn)
    int fromPercent = 0, toPercent = 100;
    QString frame;        // empty, "16:9", "1:1" or "9:16"
    int scale = 1;
};

// Every place, as the window lists them: id and display name.
struct PlaceName
{
    QString id, displayName, budgetAs;
    std::int64_t budget = 0;
};
std::vector<PlaceName> placeNames();
QStringList shareFormatNames();

// A recording read as risuem-render reads it; the error is the
// renderer's reason.
class LoadedRecording
{
public:
    LoadedRecording();
    ~LoadedRecording();
    // Its own copy of the list, for another thread (a list is read by one
    // thread at a time).
    LoadedRecording(const LoadedRecording &other);
    LoadedRecording &operator=(const LoadedRecording &) = delete;
    QString load(const QString &path);
    const QString &path() const { return m_path; }
    const PointList &list() const { return *m_list; }

private:
    QString m_path;
    std::unique_ptr<PointList> m_list;
};

// One planned render.
class PlannedShare
{
public:
    ~PlannedShare();
    PlannedShare(PlannedShare &&) noexcept;
    PlannedShare &operator=(PlannedShare &&) noexcept;

    QString formatName() const;
    QString extension() const;    // of the file written
    std::int64_t budget() const;  // bytes; 0: none
    QString budgetAs() const;     // as the place says it
    bool still() const;           // one picture
    bool video() const;
    QSize written() const;        // the frame's size
    int frameMs() const;          // the shortest frame an animation or video has
    double quality() const;       // a video's CRF as asked

    struct Frame
    {
        std::int64_t tick = 0, durationMs = 0;
        bool poster = false;
    };
    // The frames as the animation shows them (one for a still), the hold
    // at the end added to the last.
    const std::vector<Frame> &frames() const { return m_frames; }
    // The picture a frame shows, pixel for pixel as it is written.
    QImage picture(const PointList &list, const Frame &frame) const;

    class Data;
    explicit PlannedShare(std::unique_ptr<Data> data);
    const Data &data() const { return *m_data; }

private:
    std::unique_ptr<Data> m_data;
    std::vector<Frame> m_frames;
};

// The plan for these choices, or the renderer's reason why not.
struct PlanResult
{
    std::unique_ptr<PlannedShare> plan;
    QString error;
    QStringList notices;
};
PlanResult planShare(const ShareChoice &choice, const LoadedRecording &recording, const QString &output);

// The arguments risuem-render would be given for the same.
QStringList shareArguments(const ShareChoice &choice, const QString &recording, const QString &output);

// The file name a share is suggested under: RECORDING-SITE.EXT, or
// RECORDING.EXT for a file of a chosen format.
QString suggestedName(const ShareChoice &choice, const QString &recording);

// A render's end: the bytes and the frame length and video quality (CRF)
// the budget chose, or the renderer's reason, or stopped.
struct RenderOutcome
{
    std::int64_t bytes = -1;
    int frameMs = 0;
    double quality = -1;
    QString error;
    bool stopped = false;
};

// Asked between frames: true stops the render at once.
using StopAsked = std::function<bool()>;
using Progress = std::function<void(double)>;

// The bytes the output will take, counted by the renderer writing it to
// nowhere (within the budget as Save would).
RenderOutcome countBytes(const PlannedShare &plan, const PointList &list, const StopAsked &stop);

// The bytes the output will take, told from pieces spread over the
// animation, each encoded as the whole is (a tenth of the count or less),
// at the frame length a budget would choose; over the budget at every
// length, the smallest. Bytes of -1 where no estimate is worth it (a
// still, the page, a video, or an animation so short that the count
// itself is as quick).
RenderOutcome estimateBytes(const PlannedShare &plan, const PointList &list, const StopAsked &stop);

// Writes the output as risuem-render would, through the same saver:
// nothing is at `path` until it is whole, and a stop leaves nothing.
RenderOutcome saveShare(const PlannedShare &plan, const PointList &list, const QString &path, const StopAsked &stop,
                        const Progress &progress);
