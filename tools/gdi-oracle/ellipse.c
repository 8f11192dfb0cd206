/* Draws dots as GDI's Ellipse draws them and prints their pixels.
 *
 * Reads lines "name width height x y r" from standard input; for each,
 * draws on a white 32-bpp DIB section, with a black 1-pixel solid pen and
 * a blue solid brush, the ellipse in the box (x - r, y - r) to (x + r,
 * y + r), computed in wrapping 32-bit arithmetic, and prints
 *   case name width height x y r
 * followed by one line per pixel row, run-length encoded: a count and a
 * character, '.' for white, '#' for black, 'o' for blue.
 */
#include <windows.h>
#include <stdio.h>
#include <stdint.h>

static int32_t wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

static char kind(uint32_t p)
{
    p &= 0xFFFFFF;
    if (p == 0xFFFFFF) return '.';
    if (p == 0x000000) return '#';
    if (p == 0x0000FF) return 'o';
    return '?';
}

int main(void)
{
    char name[128];
    int width, height;
    long x, y, r;
    HDC dc = CreateCompatibleDC(NULL);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    setvbuf(stdout, NULL, _IOFBF, 1 << 20);
    while (scanf("%127s %d %d %ld %ld %ld", name, &width, &height, &x, &y, &r) == 6) {
        BITMAPINFO info;
        void *bits = NULL;
        HBITMAP bitmap;
        int row, col;
        ZeroMemory(&info, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; /* top-down */
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        if (!bitmap) {
            fprintf(stderr, "no DIB for %s\n", name);
            return 1;
        }
        SelectObject(dc, bitmap);
        memset(bits, 0xFF, (size_t)width * height * 4);
        SelectObject(dc, pen);
        SelectObject(dc, brush);
        Ellipse(dc, wrap((int64_t)x - r), wrap((int64_t)y - r), wrap((int64_t)x + r), wrap((int64_t)y + r));
        GdiFlush();
        printf("case %s %d %d %ld %ld %ld\n", name, width, height, x, y, r);
        for (row = 0; row < height; ++row) {
            const uint32_t *line = (const uint32_t *)bits + (size_t)row * width;
            col = 0;
            while (col < width) {
                char c = kind(line[col]);
                int run = 1;
                while (col + run < width && kind(line[col + run]) == c) ++run;
                printf("%d%c", run, c);
                col += run;
            }
            printf("\n");
        }
        fflush(stdout);
        SelectObject(dc, GetStockObject(NULL_PEN));
        DeleteObject(bitmap);
    }
    return 0;
}
