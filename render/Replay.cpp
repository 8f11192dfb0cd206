#include "Replay.h"

#include "Failure.h"

#include <new>

Replay::Replay(const PointList &list, const ReplaySettings &settings, QSize canvas)
    : m_list(list), m_settings(settings), m_surface(canvas, StandardButtonFace, settings.paper)
{
    m_surface.setFillColour(clBlack); // as Play leaves it: a fresh white image
    if (m_surface.picture().isNull() && !canvas.isEmpty())
        throw std::bad_alloc();
}

Replay::Replay(const Replay &other)
    : onBadLine(other.onBadLine), m_list(other.m_list), m_settings(other.m_settings), m_surface(other.m_surface),
      m_playIndex(other.m_playIndex), m_ticks(other.m_ticks), m_reported(other.m_reported)
{
    m_observer.event = other.m_observer.event;
}

void Replay::Observer::drawDot(std::int32_t x, std::int32_t y, std::int32_t r)
{
    event.kind = TickEvent::Dot;
    event.x = x;
    event.y = y;
    event.r = r;
    m_surface.drawDot(x, y, r);
}

void Replay::Observer::clear()
{
    event.kind = TickEvent::Clear;
    m_surface.clear();
}

const TickEvent &Replay::tick()
{
    ++m_ticks;
    TickEvent &event = m_observer.event;
    event = TickEvent{};
    try {
        playbackTick(m_playIndex,
                     TickInput{m_list, m_settings.speed, m_settings.dotSize, m_settings.colour, m_settings.clear},
                     m_observer);
    } catch (const ConvertError &e) {
        event.kind = TickEvent::BadLine;
        event.line = e.line() + 1;
        if (m_reported.insert(e.line()).second && onBadLine)
            onBadLine(e.line() + 1, e);
    }
    return event;
}
