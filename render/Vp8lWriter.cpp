// The lossless bitstream as WebP's own description of it reads it, written
// the other way round. Bits go least significant first; a prefix code goes
// from its first bit on, so each code is kept with its bits reversed.
//
// Most pictures here are a frame's few hundred pixels, whose codes cost
// as much as their data: everything a picture costs is in proportion to
// its pixels and the symbols it uses, never to the size of an alphabet.
#include "Vp8lWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace {

constexpr int LiteralCodes = 256;
constexpr int LengthCodes = 24;
constexpr int DistanceCodes = 40;
constexpr int GreenCodes = LiteralCodes + LengthCodes; // no colour cache
constexpr int CodeLengthCodes = 19;
constexpr int LongestCode = 15;
constexpr int LongestCodeLengthCode = 7;
constexpr std::uint32_t LongestCopy = 4096;
constexpr std::uint32_t ShortestCopy = 3; // shorter ones cost more than their literals
// Up to this many pixels a picture is coded as plain ARGB: a frame's few
// colours cost a bit or two a channel, less than an index of them does
// with its table, at least up to BundledToo; from there both are tried.
constexpr std::size_t DirectUpTo = 16384, BundledToo = 512;

constexpr std::array<std::uint8_t, CodeLengthCodes> CodeLengthOrder{17, 18, 0, 1, 2,  3,  4,  5,  16, 6,
                                                                    7,  8,  9, 10, 11, 12, 13, 14, 15};

// A length or a distance code as its prefix code and the bits after it.
struct Prefix
{
    int code;
    int extraBits;
    std::uint32_t extra;
};

constexpr Prefix prefixOf(std::uint32_t value) // at least 1
{
    const std::uint32_t n = value - 1;
    if (n < 4)
        return {int(n), 0, 0};
    const int high = int(std::bit_width(n)) - 1;
    const int extraBits = high - 1;
    return {2 * high + int((n >> extraBits) & 1), extraBits, n & ((1u << extraBits) - 1)};
}

std::uint32_t green(std::uint32_t argb) { return (argb >> 8) & 0xFF; }
std::uint32_t red(std::uint32_t argb) { return (argb >> 16) & 0xFF; }
std::uint32_t blue(std::uint32_t argb) { return argb & 0xFF; }
std::uint32_t alpha(std::uint32_t argb) { return argb >> 24; }

std::uint16_t reversed(std::uint32_t code, int length)
{
    std::uint32_t out = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        out = out << 1 | (code & 1);
    return std::uint16_t(out);
}

class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t> &out) : m_out(out) {}

    // `value` has no bits above the lowest `count`, at most 32.
    void put(std::uint32_t value, int count)
    {
        m_bits |= std::uint64_t(value) << m_count;
        m_count += count;
        if (m_count >= 32) {
            const std::size_t at = m_out.size();
            m_out.resize(at + 4);
            for (std::size_t i = 0; i < 4; ++i)
                m_out[at + i] = std::uint8_t(m_bits >> (8 * i));
            m_bits >>= 32;
            m_count -= 32;
        }
    }

    void finish()
    {
        for (; m_count > 0; m_count -= 8, m_bits >>= 8)
            m_out.push_back(std::uint8_t(m_bits));
        m_count = 0;
        m_bits = 0;
    }

private:
    std::vector<std::uint8_t> &m_out;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

struct Leaf
{
    std::uint64_t weight;
    std::uint16_t symbol;
};

// What building a code needs besides its counts, kept between codes.
struct TreeScratch
{
    std::vector<Leaf> leaves;
    std::vector<std::uint64_t> weights;
    std::vector<int> parents, depths;
};

// The depths of an optimal prefix code for the leaves (at least two), none
// over `limit`, into s.depths in the leaves' order, which it sorts. Where
// the optimal code is deeper, the rarest counts are raised until it fits.
void buildDepths(TreeScratch &s, int limit)
{
    std::sort(s.leaves.begin(), s.leaves.end(), [](const Leaf &a, const Leaf &b) {
        return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
    });
    const std::size_t m = s.leaves.size(), nodes = 2 * m - 1;
    s.weights.resize(nodes);
    s.parents.resize(nodes);
    s.depths.resize(nodes);
    for (std::uint64_t floor = 0;; floor = floor == 0 ? 1 : floor * 2) {
        for (std::size_t i = 0; i < m; ++i)
            s.weights[i] = std::max(s.leaves[i].weight, floor);
        // Two queues: the leaves in order, and the nodes as they are made,
        // which come in order too.
        std::size_t leaf = 0, node = m;
        for (std::size_t made = m; made < nodes; ++made) {
            std::size_t pair[2];
            for (std::size_t &p : pair)
                p = leaf < m && (node >= made || s.weights[leaf] <= s.weights[node]) ? leaf++ : node++;
            s.weights[made] = s.weights[pair[0]] + s.weights[pair[1]];
            s.parents[pair[0]] = s.parents[pair[1]] = int(made);
        }
        int deepest = 0;
        s.depths[nodes - 1] = 0;
        for (std::size_t k = nodes - 1; k-- > 0;) {
            s.depths[k] = s.depths[std::size_t(s.parents[k])] + 1;
            deepest = std::max(deepest, s.depths[k]);
        }
        if (deepest <= limit)
            return;
    }
}

// A prefix code and the symbols counted for it: each one's length as the
// header says it, and the bits it is written as (none where it is the
// only one).
class Code
{
public:
    explicit Code(int size)
        : m_counts(std::size_t(size)), m_lengths(std::size_t(size)), m_widths(std::size_t(size)),
          m_bits(std::size_t(size))
    {
    }

    int size() const { return int(m_counts.size()); }

    void clear()
    {
        for (std::uint16_t s : m_used) {
            m_counts[s] = 0;
            m_lengths[s] = m_widths[s] = 0;
            m_bits[s] = 0;
        }
        m_used.clear();
    }

    void add(std::uint32_t symbol)
    {
        if (m_counts[symbol]++ == 0)
            m_used.push_back(std::uint16_t(symbol));
    }

    // The code of the counts. A lone literal is said in the short form,
    // where it is read in no bits; any other lone symbol gets a partner,
    // and one bit each.
    void build(TreeScratch &s, int limit, bool loneInNoBits)
    {
        bool silent = false;
        if (m_used.size() == 1) {
            const std::uint16_t lone = m_used[0];
            silent = loneInNoBits && lone < LiteralCodes;
            m_lengths[lone] = 1;
            if (!silent) {
                const std::uint16_t partner = lone == 0 ? 1 : 0;
                m_lengths[partner] = 1;
                m_used.push_back(partner);
            }
        } else if (m_used.size() > 1) {
            s.leaves.clear();
            for (std::uint16_t symbol : m_used)
                s.leaves.push_back({m_counts[symbol], symbol});
            buildDepths(s, limit);
            for (std::size_t i = 0; i < s.leaves.size(); ++i)
                m_lengths[s.leaves[i].symbol] = std::uint8_t(s.depths[i]);
        }
        std::sort(m_used.begin(), m_used.end());
        // Canonical: shorter codes first, then in symbol order.
        int count[LongestCode + 1] = {};
        for (std::uint16_t symbol : m_used)
            ++count[m_lengths[symbol]];
        int next[LongestCode + 1] = {};
        for (int l = 1, c = 0; l <= LongestCode; ++l) {
            c = (c + count[l - 1]) << 1;
            next[l] = c;
        }
        for (std::uint16_t symbol : m_used) {
            const int l = m_lengths[symbol];
            m_widths[symbol] = silent ? 0 : std::uint8_t(l);
            m_bits[symbol] = silent ? 0 : reversed(std::uint32_t(next[l]++), l);
        }
    }

    // The bits of the symbols counted.
    std::uint64_t dataBits() const
    {
        std::uint64_t bits = 0;
        for (std::uint16_t s : m_used)
            bits += std::uint64_t(m_counts[s]) * m_widths[s];
        return bits;
    }

    // The symbols with a length, in order, once built.
    const std::vector<std::uint16_t> &used() const { return m_used; }
    std::uint8_t length(std::size_t symbol) const { return m_lengths[symbol]; }
    std::uint8_t width(std::size_t symbol) const { return m_widths[symbol]; }
    void put(BitWriter &w, std::size_t symbol) const { w.put(m_bits[symbol], m_widths[symbol]); }

private:
    std::vector<std::uint32_t> m_counts;
    std::vector<std::uint8_t> m_lengths, m_widths;
    std::vector<std::uint16_t> m_bits;
    std::vector<std::uint16_t> m_used;
};

// One token of a code's lengths: a length, or a run (16: the last length
// again, 17 and 18: zeros) with the bits that say how long.
struct LengthToken
{
    std::uint8_t symbol;
    std::uint8_t extra;
};

int extraBitsOf(int lengthSymbol)
{
    return lengthSymbol == 16 ? 2 : lengthSymbol == 17 ? 3 : lengthSymbol == 18 ? 7 : 0;
}

void zeros(int run, std::vector<LengthToken> &out)
{
    for (; run >= 11; run -= std::min(run, 138))
        out.push_back({18, std::uint8_t(std::min(run, 138) - 11)});
    if (run >= 3) {
        out.push_back({17, std::uint8_t(run - 3)});
        run = 0;
    }
    for (; run > 0; --run)
        out.push_back({0, 0});
}

// `run` symbols of length v. The last non-zero length said (8 at the
// start) repeats with 16, even after zeros.
void lengths(std::uint8_t v, int run, std::uint8_t &last, std::vector<LengthToken> &out)
{
    if (v != last && run < 4) {
        for (; run > 0; --run)
            out.push_back({v, 0});
        last = v;
        return;
    }
    if (v != last) {
        out.push_back({v, 0});
        --run;
        last = v;
    }
    for (; run >= 3; run -= std::min(run, 6))
        out.push_back({16, std::uint8_t(std::min(run, 6) - 3)});
    for (; run > 0; --run)
        out.push_back({v, 0});
}

// The code's lengths of symbols [0, end) as tokens.
void tokenize(const Code &code, int end, std::vector<LengthToken> &out)
{
    out.clear();
    std::uint8_t last = 8;
    int next = 0; // the first symbol not said yet
    const std::vector<std::uint16_t> &used = code.used();
    for (std::size_t k = 0; k < used.size() && used[k] < end;) {
        const int symbol = used[k];
        const std::uint8_t v = code.length(std::size_t(symbol));
        zeros(symbol - next, out);
        std::size_t run = 1;
        while (k + run < used.size() && used[k + run] == symbol + int(run) && code.length(used[k + run]) == v)
            ++run;
        lengths(v, int(run), last, out);
        k += run;
        next = symbol + int(run);
    }
    zeros(end - next, out);
}

// How a code's lengths are said, and in how many bits: the short form for
// one or two literals, else tokens coded by a code of their own.
class Header
{
public:
    std::uint32_t plan(const Code &code, TreeScratch &s)
    {
        const std::vector<std::uint16_t> &used = code.used();
        m_simple = true;
        if (used.empty()) {
            // An empty code is said as a code of the one symbol 0.
            m_count = 1;
            m_symbols[0] = 0;
            return m_bits = 4;
        }
        if (used.size() <= 2 && used.back() < LiteralCodes) {
            m_count = int(used.size());
            m_symbols[0] = used[0];
            m_symbols[1] = used.back();
            return m_bits = 3u + (m_symbols[0] < 2 ? 1u : 8u) + (m_count == 2 ? 8u : 0u);
        }
        m_simple = false;
        // Up to the last length, with the count of tokens said; or all of
        // them, the zeros after the last in runs.
        tokenize(code, used.back() + 1, m_tokens);
        const std::uint32_t counted = cost(s, true);
        std::swap(m_tokens, m_other);
        tokenize(code, code.size(), m_tokens);
        if (cost(s, false) > counted) {
            std::swap(m_tokens, m_other);
            cost(s, true);
        }
        return m_bits;
    }

    void write(BitWriter &w) const
    {
        if (m_simple) {
            w.put(1, 1);
            w.put(std::uint32_t(m_count - 1), 1);
            const bool wide = m_symbols[0] >= 2;
            w.put(wide ? 1 : 0, 1);
            w.put(std::uint32_t(m_symbols[0]), wide ? 8 : 1);
            if (m_count == 2)
                w.put(std::uint32_t(m_symbols[1]), 8);
            return;
        }
        w.put(0, 1);
        w.put(std::uint32_t(m_sent - 4), 4);
        for (int k = 0; k < m_sent; ++k)
            w.put(m_lengthCode.length(CodeLengthOrder[std::size_t(k)]), 3);
        w.put(m_countBits >= 0 ? 1 : 0, 1);
        if (m_countBits >= 0) {
            w.put(std::uint32_t(m_countBits), 3);
            w.put(std::uint32_t(m_tokens.size() - 2), 2 + 2 * m_countBits);
        }
        for (const LengthToken &t : m_tokens) {
            m_lengthCode.put(w, t.symbol);
            w.put(t.extra, extraBitsOf(t.symbol));
        }
    }

private:
    // Builds the code of m_tokens; the whole header's bits, into m_bits.
    std::uint32_t cost(TreeScratch &s, bool counted)
    {
        m_countBits = -1;
        if (counted) {
            if (m_tokens.size() < 2)
                return m_bits = std::numeric_limits<std::uint32_t>::max();
            m_countBits = 0;
            while ((m_tokens.size() - 2) >> (2 + 2 * m_countBits) != 0)
                ++m_countBits;
        }
        m_lengthCode.clear();
        for (const LengthToken &t : m_tokens)
            m_lengthCode.add(t.symbol);
        // Its lengths are sent as they are: a lone token gets a partner.
        m_lengthCode.build(s, LongestCodeLengthCode, false);
        m_sent = 4;
        for (int k = 0; k < CodeLengthCodes; ++k)
            if (m_lengthCode.length(CodeLengthOrder[std::size_t(k)]) != 0)
                m_sent = std::max(m_sent, k + 1);
        std::uint32_t bits = 1 + 4 + 3 * std::uint32_t(m_sent) + 1;
        if (counted)
            bits += 3 + 2 + 2 * std::uint32_t(m_countBits);
        for (const LengthToken &t : m_tokens)
            bits += std::uint32_t(m_lengthCode.width(t.symbol)) + std::uint32_t(extraBitsOf(t.symbol));
        return m_bits = bits;
    }

    bool m_simple = true;
    int m_count = 0;
    int m_symbols[2] = {};
    std::vector<LengthToken> m_tokens, m_other;
    Code m_lengthCode{CodeLengthCodes};
    int m_sent = 4;
    int m_countBits = -1;
    std::uint32_t m_bits = 0;
};

// Codes one image: its pixels as literals or as copies of the pixels to
// their left or above, the longer of the two; and five prefix codes made
// for them. (Copies from farther, a colour cache, or copies chosen by
// their cost in bits all made a frame larger or no smaller: its data are a
// few dozen symbols, and every symbol more costs its code.)
class ImageCoder
{
public:
    // Decides how `n` pixels in rows `xsize` wide are coded; their bits.
    std::uint64_t plan(const std::uint32_t *pixels, std::size_t n, int xsize)
    {
        parse(pixels, n, std::uint32_t(xsize));
        return count();
    }

    // The image as planned: no colour cache, one group of codes (a main
    // image says so; another has no room to), then its pixels.
    void write(BitWriter &w, bool main) const
    {
        w.put(0, 1);
        if (main)
            w.put(0, 1);
        for (const Header &h : m_headers)
            h.write(w);
        const Code &g = m_codes[0], &r = m_codes[1], &b = m_codes[2], &a = m_codes[3], &d = m_codes[4];
        for (const Token &t : m_tokens) {
            if (t.length == 0) {
                g.put(w, green(t.value));
                r.put(w, red(t.value));
                b.put(w, blue(t.value));
                a.put(w, alpha(t.value));
                continue;
            }
            const Prefix length = prefixOf(t.length), distance = prefixOf(t.value);
            g.put(w, std::size_t(LiteralCodes + length.code));
            w.put(length.extra, length.extraBits);
            d.put(w, std::size_t(distance.code));
            w.put(distance.extra, distance.extraBits);
        }
    }

private:
    struct Token
    {
        std::uint32_t value;  // a literal's pixel, or a copy's distance code
        std::uint32_t length; // 0: a literal
    };

    void parse(const std::uint32_t *p, std::size_t n, std::uint32_t xsize)
    {
        // The pixel to the left is named by distance code 2, the one above
        // by 1; in an image one pixel wide they are the same.
        const std::uint32_t distances[2] = {1, xsize}, codes[2] = {xsize == 1 ? 1u : 2u, 1};
        const int looks = xsize > 1 ? 2 : 1;
        m_tokens.clear();
        for (std::size_t i = 0; i < n;) {
            const auto most = std::uint32_t(std::min<std::size_t>(LongestCopy, n - i));
            std::uint32_t length = 0, code = 0;
            for (int k = 0; k < looks; ++k) {
                const std::uint32_t d = distances[k];
                if (d > i)
                    continue;
                std::uint32_t l = 0;
                while (l < most && p[i + l] == p[i + l - d])
                    ++l;
                if (l > length) {
                    length = l;
                    code = codes[k];
                }
            }
            if (length >= ShortestCopy) {
                m_tokens.push_back({code, length});
                i += length;
            } else {
                m_tokens.push_back({p[i], 0});
                ++i;
            }
        }
    }

    // Counts the tokens into the codes, builds them and their headers; the
    // bits of it all.
    std::uint64_t count()
    {
        for (Code &code : m_codes)
            code.clear();
        Code &g = m_codes[0], &r = m_codes[1], &b = m_codes[2], &a = m_codes[3], &d = m_codes[4];
        std::uint64_t bits = 0;
        for (const Token &t : m_tokens) {
            if (t.length == 0) {
                g.add(green(t.value));
                r.add(red(t.value));
                b.add(blue(t.value));
                a.add(alpha(t.value));
                continue;
            }
            const Prefix length = prefixOf(t.length), distance = prefixOf(t.value);
            g.add(std::uint32_t(LiteralCodes + length.code));
            d.add(std::uint32_t(distance.code));
            bits += std::uint64_t(length.extraBits + distance.extraBits);
        }
        for (int k = 0; k < 5; ++k) {
            m_codes[k].build(m_tree, LongestCode, true);
            bits += m_headers[k].plan(m_codes[k], m_tree) + m_codes[k].dataBits();
        }
        return bits;
    }

    std::vector<Token> m_tokens;
    Code m_codes[5]{Code(GreenCodes), Code(LiteralCodes), Code(LiteralCodes), Code(LiteralCodes),
                    Code(DistanceCodes)};
    Header m_headers[5];
    TreeScratch m_tree;
};

std::uint32_t minus(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) & 0xFF) << shift;
    return out;
}

void putHeader(BitWriter &w, int width, int height, bool alpha)
{
    w.put(0x2F, 8);
    w.put(std::uint32_t(width - 1), 14);
    w.put(std::uint32_t(height - 1), 14);
    w.put(alpha ? 1 : 0, 1);
    w.put(0, 3); // version
}

} // namespace

struct Vp8lWriter::Scratch
{
    std::vector<std::uint32_t> palette; // colours in index order
    std::vector<std::uint8_t> indices;  // each pixel's, row by row
    std::vector<std::uint16_t> slots;   // colour -> index + 1, by hash
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> image;   // what is coded: indices bundled, or the pixels
    std::vector<std::uint32_t> deltas;  // the palette as it is coded
    std::vector<std::uint8_t> indexed, direct;
    ImageCoder coder;
    bool alpha = false;

    static constexpr int SlotBits = 10;

    // The picture's colours, and each pixel's index among them.
    bool index(const std::uint32_t *pixels, int width, int height, std::ptrdiff_t stride)
    {
        palette.clear();
        slots.resize(std::size_t(1) << SlotBits);
        keys.resize(slots.size());
        indices.resize(std::size_t(width) * std::size_t(height));
        std::uint8_t *to = indices.data();
        std::uint32_t last = ~pixels[0];
        std::uint8_t lastIndex = 0;
        bool fits = true;
        for (int y = 0; y < height && fits; ++y) {
            const std::uint32_t *row = pixels + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = row[x];
                if (c != last) {
                    std::size_t slot = (c * 0x1E35A7BDu) >> (32 - SlotBits);
                    while (slots[slot] != 0 && keys[slot] != c)
                        slot = (slot + 1) & (slots.size() - 1);
                    if (slots[slot] == 0) {
                        if (palette.size() == 256) {
                            fits = false;
                            break;
                        }
                        palette.push_back(c);
                        keys[slot] = c;
                        slots[slot] = std::uint16_t(palette.size());
                    }
                    last = c;
                    lastIndex = std::uint8_t(slots[slot] - 1);
                }
                *to++ = lastIndex;
            }
        }
        for (std::uint32_t c : palette) {
            std::size_t slot = (c * 0x1E35A7BDu) >> (32 - SlotBits);
            while (keys[slot] != c || slots[slot] == 0)
                slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = 0;
        }
        if (!fits)
            return false;
        alpha = std::any_of(palette.begin(), palette.end(), [](std::uint32_t c) { return c >> 24 != 0xFF; });
        return true;
    }

    void writeIndexed(int width, int height)
    {
        // In the order of their values: the table's differences are then
        // few (transparent, black, a colour: one channel each), and its
        // codes short. Most used first, tried too, came out larger.
        std::array<std::uint8_t, 256> order, renumber;
        for (std::size_t k = 0; k < palette.size(); ++k)
            order[k] = std::uint8_t(k);
        std::sort(order.begin(), order.begin() + std::ptrdiff_t(palette.size()),
                  [&](std::uint8_t a, std::uint8_t b) { return palette[a] < palette[b]; });
        deltas.resize(palette.size());
        for (std::size_t k = 0; k < palette.size(); ++k) {
            renumber[order[k]] = std::uint8_t(k);
            deltas[k] = k == 0 ? palette[order[0]] : minus(palette[order[k]], palette[order[k - 1]]);
        }
        indexed.clear();
        BitWriter w(indexed);
        putHeader(w, width, height, alpha);
        const int colours = int(palette.size());
        w.put(1, 1);
        w.put(3, 2); // colour indexing
        w.put(std::uint32_t(colours - 1), 8);
        coder.plan(deltas.data(), deltas.size(), colours);
        coder.write(w, false);
        w.put(0, 1); // no more transforms
        // Pixels bundled into one byte's green: 8, 4 or 2 to it where the
        // colours are few enough.
        const int bits = colours <= 2 ? 3 : colours <= 4 ? 2 : colours <= 16 ? 1 : 0;
        const int across = (width + (1 << bits) - 1) >> bits, per = 8 >> bits, mask = (1 << bits) - 1;
        image.assign(std::size_t(across) * std::size_t(height), 0);
        const std::uint8_t *from = indices.data();
        for (int y = 0; y < height; ++y) {
            std::uint32_t *row = image.data() + std::ptrdiff_t(y) * across;
            for (int x = 0; x < width; ++x)
                row[x >> bits] |= std::uint32_t(renumber[*from++]) << (8 + per * (x & mask));
        }
        coder.plan(image.data(), image.size(), across);
        coder.write(w, true);
        w.finish();
    }

    void writeDirect(const std::uint32_t *pixels, int width, int height, std::ptrdiff_t stride)
    {
        direct.clear();
        BitWriter w(direct);
        putHeader(w, width, height, alpha);
        w.put(0, 1); // no transform
        image.resize(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            std::copy_n(pixels + std::ptrdiff_t(y) * stride, width, image.data() + std::ptrdiff_t(y) * width);
        coder.plan(image.data(), image.size(), width);
        coder.write(w, true);
        w.finish();
    }
};

Vp8lWriter::Vp8lWriter() : m(std::make_unique<Scratch>()) {}

Vp8lWriter::~Vp8lWriter() = default;

bool Vp8lWriter::write(const std::uint32_t *pixels, int width, int height, std::ptrdiff_t stride,
                       std::vector<std::uint8_t> &out)
{
    if (!m->index(pixels, width, height, stride))
        return false;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const bool direct = n <= DirectUpTo;
    // Two colours bundle eight pixels to a byte: worth a try at any size.
    const bool bundled = !direct || n >= BundledToo || m->palette.size() <= 2;
    if (bundled)
        m->writeIndexed(width, height);
    if (direct)
        m->writeDirect(pixels, width, height, stride);
    const std::vector<std::uint8_t> *best = !bundled || (direct && m->direct.size() < m->indexed.size())
                                                ? &m->direct
                                                : &m->indexed;
    out.insert(out.end(), best->begin(), best->end());
    return true;
}
