/*
 * Parses typed entries with strToInt: speed 5 becomes 4 and -3 becomes 2, while a dot size stays
 * as typed.
 */
#include "DrawingSettings.h"

#include "IntText.h"

std::int32_t speedFromEntry(QByteArrayView text)
{
    std::int32_t speed = strToInt(text);
    if (speed <= 0)
        speed = DefaultSpeed;
    return speed / 2 * 2; // clamped first, so 1 ends as 0
}

std::int32_t dotSizeFromEntry(QByteArrayView text)
{
    return strToInt(text);
}
