# The dots the GDI oracle draws: "name width height x y r", one a line.
# Wine 8.0's walk keeps its error terms in 64 bits: from a radius of about
# 416,000 up they overflow (its pixels then stop being a reference, and from
# about 660,000 up Ellipse never returns), so the huge radii stay below that.
MIN, MAX, P = -2**31, 2**31 - 1, 2**27


def case(name, w, h, x, y, r):
    assert " " not in name
    print(f"{name} {w} {h} {x} {y} {r}")


# Every radius that matters, centred with a margin of two pixels.
for r in list(range(-12, 41)) + [50, 63, 64, 100, 127, 128, 255, 256]:
    a = abs(r)
    case(f"r={r}", 2 * a + 4, 2 * a + 4, a + 2, a + 2, r)

# Cut by the image's edges.
for x, y, r in [(-3, 5, 10), (38, 38, 10), (20, -7, 15), (0, 0, 7), (39, 20, 7), (20, 39, 7),
                (-7, 20, 7), (46, 20, 7), (20, -6, -7), (41, 3, 3)]:
    case(f"cut,x={x},y={y},r={r}", 40, 40, x, y, r)

# Far off: at and near the ends of the 32-bit range and at +-2^27, with
# small and huge radii; some boxes wrap, some do not.
for v in [MIN, MIN + 1, MIN + 6, MIN + 7, MAX, MAX - 1, MAX - 6, MAX - 7, P, P - 1, -P, -P + 1]:
    for r in [1, 2, 7, -7, 400000]:
        case(f"far,x={v},y=20,r={r}", 64, 48, v, 20, r)
        case(f"far,x=30,y={v},r={r}", 64, 48, 30, v, r)
    case(f"far,x={v},y={v},r=7", 64, 48, v, v, 7)

# Huge boxes that do not wrap: the visible slice.
for r in [100000, 300000, 400000]:
    case(f"huge,left-edge,r={r}", 64, 48, r + 5, 24, r)
    case(f"huge,top-edge,r={r}", 64, 48, 30, r + 4, r)
    case(f"huge,bottom-right,r={r}", 64, 48, -r + 60, -r + 40, r)
    case(f"huge,inside,r={r}", 64, 48, 30, 24, r)
