#pragma once

#include "DrawingSettings.h"
#include "Failure.h"
#include "PointList.h"
#include "RasterSurface.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <set>

// The window's button face where the desktop sets none, as Qt's own
// standard palette has it; the clear paints with it.
inline constexpr QRgb StandardButtonFace = 0xFFEFEFEF;

struct ReplaySettings
{
    std::int32_t speed = DefaultSpeed;
    std::int32_t dotSize = DefaultDotSize;
    TColor colour = clBlue;
    bool clear = false;
    // The fresh image's white, as its pixels hold it: another colour marks
    // what is never painted, to be written as some background.
    QRgb paper = 0xFFFFFFFF;
};

// What one tick did to the picture.
struct TickEvent
{
    enum Kind { Nothing, Dot, Clear, BadLine };
    Kind kind = Nothing;
    std::int32_t x = 0, y = 0, r = 0; // a dot's centre and radius
    std::int32_t line = 0;            // a bad line's number, from 1
};

// A recording played as the window plays it after Play: a white image,
// the fill colour black, then one tick every 10 ms. The picture after
// tick t is what the window shows from 10 t ms on.
class Replay
{
public:
    // Throws std::bad_alloc when the image cannot be had.
    Replay(const PointList &list, const ReplaySettings &settings, QSize canvas);
    // The same replay, to go on from where it is.
    Replay(const Replay &other);
    Replay &operator=(const Replay &) = delete;

    // One tick. A line that does not convert draws nothing, as in the
    // window; it is reported through onBadLine once (1-based number).
    const TickEvent &tick();

    std::int64_t ticks() const { return m_ticks; }
    const QImage &image() const { return m_surface.picture(); }
    QRect takeDamage() { return m_surface.takeDamage(); }

    std::function<void(std::int32_t line, const ConvertError &error)> onBadLine;

private:
    // Notes what the stepper draws on the way to the image.
    class Observer : public Surface
    {
    public:
        explicit Observer(ImageSurface &surface) : m_surface(surface) {}
        void setFillColour(TColor colour) override { m_surface.setFillColour(colour); }
        void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override;
        void clear() override;
        TickEvent event;

    private:
        ImageSurface &m_surface;
    };

    const PointList &m_list;
    ReplaySettings m_settings;
    ImageSurface m_surface;
    Observer m_observer{m_surface};
    std::int32_t m_playIndex = 0;
    std::int64_t m_ticks = 0;
    std::set<std::int32_t> m_reported;
};
