#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// WebP's lossless bitstream (VP8L), written here for pictures of at most
// 256 colours: libwebp's encoder clears two megabytes of its own for every
// picture, more than a frame of a few hundred pixels costs to code. A
// picture of up to 16,384 pixels is coded as plain ARGB; one of 512 and
// more, or of two colours, with its colours indexed too, several pixels to
// a byte where there are at most 16, and the smaller kept. Either way its
// pixels are literals or copies of the pixel to the left or above, under
// prefix codes made for the picture.
class Vp8lWriter
{
public:
    Vp8lWriter();
    ~Vp8lWriter();
    Vp8lWriter(const Vp8lWriter &) = delete;
    Vp8lWriter &operator=(const Vp8lWriter &) = delete;

    // Appends the bitstream of `width` x `height` ARGB pixels, rows `stride`
    // pixels apart, from its signature byte on, to `out`. False, with
    // nothing appended, where they hold more than 256 colours.
    bool write(const std::uint32_t *pixels, int width, int height, std::ptrdiff_t stride,
               std::vector<std::uint8_t> &out);

private:
    struct Scratch;
    std::unique_ptr<Scratch> m; // kept from picture to picture: a frame allocates nothing
};
