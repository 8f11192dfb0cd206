# The Debian 12 packages the project needs, named here and nowhere else.
# Sourced by tools/run and tools/test.

# To build and start the program (and build risuem-render).
# Qt's translations let its dialogs speak the session's language; its
# Wayland plugin makes the window a native one on a Wayland desktop;
# lrelease (qt6-l10n-tools) builds the share window's Russian words.
RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev fonts-dejavu-core libgif-dev libwebp-dev zlib1g-dev
              qt6-translations-l10n qt6-wayland qt6-l10n-tools)
# Added to run every test and build the benchmarks: a real X server driven
# like a person, the desktop metadata validators, the Debian package tools
# and Pillow, which reads the renderer's GIF and APNG back; lintian; the
# locales for a Russian session; a Wayland compositor with XWayland and an
# X11 window manager; the screen reader bus and its Python client; ffmpeg,
# through which the renderer writes video and which reads it back; the
# browsers that open the replay page, and npm, which brings the page's
# accessibility checker into the build tree (a Node.js of another origin
# that brings its own npm is kept); webpmux, which lists a WebP's frames;
# xclip, which reads back what the share window put on the clipboard;
# gifsicle, which lists a GIF's; GLib's Python binding, in which the
# stand-in file manager answers on a test's session bus.
TEST_PACKAGES=(libbenchmark-dev xvfb xdotool x11-apps x11-utils desktop-file-utils appstream dpkg-dev file python3-pil lintian
               locales weston xwayland openbox at-spi2-core python3-pyatspi dbus ffmpeg chromium firefox-esr webp xclip
               gifsicle python3-gi)
command -v npm >/dev/null 2>&1 || TEST_PACKAGES+=(npm)
# The encoders the renderer's benchmarks hold it against.
BENCH_PACKAGES=(gifsicle webp imagemagick)
# Added by tools/screenshot, which turns the screen dump into a PNG.
SCREENSHOT_PACKAGES=(imagemagick)
# For the libFuzzer targets in fuzz/, which the tests run too.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs what is missing, as root; anyone else is told the exact command.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}
