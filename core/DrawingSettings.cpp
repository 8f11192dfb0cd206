#include "DrawingSettings.h"

#include "IntText.h"

std::int32_t SpeedFromEntry(QByteArrayView text)
{
    std::int32_t speed = StrToInt(text);
    if (speed <= 0)
        speed = DefaultSpeed;
    return speed / 2 * 2; // clamped first, so 1 ends as 0
}

std::int32_t DotSizeFromEntry(QByteArrayView text)
{
    return StrToInt(text);
}
