#!/usr/bin/env python3
"""An animated WebP as Pillow, headless Chromium or headless Firefox reads
it: a line with the frame count and the loop count as the reader says it,
then one line for each of the last LAST frames (all by default), its
duration in ms and the SHA-1 of its pixels as BGRA bytes.

    webp_readers.py pillow|chromium|firefox FILE [LAST]
"""
import base64
import hashlib
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def pillow(path, last):
    from PIL import Image
    im = Image.open(path)
    frames = getattr(im, "n_frames", 1)
    lines = ["%d %s" % (frames, im.info.get("loop", "-"))]
    for i in range(max(0, frames - last), frames):
        im.seek(i)
        pixels = im.convert("RGBA").tobytes("raw", "BGRA")
        lines.append("%d %s" % (im.info.get("duration", 0), hashlib.sha1(pixels).hexdigest()))
    return lines


# The browser's own image decoder, frame by frame, each as the picture it
# shows then; its pixels copied out as they are, no canvas between.
DECODE = """
(async () => {
  try {
    const bytes = Uint8Array.from(atob(document.getElementById("webp").textContent), c => c.charCodeAt(0));
    const decoder = new ImageDecoder({data: bytes, type: "image/webp"});
    await decoder.tracks.ready;
    await decoder.completed;
    const track = decoder.tracks.selectedTrack;
    const lines = [track.frameCount + " " + track.repetitionCount];
    for (let i = Math.max(0, track.frameCount - LAST); i < track.frameCount; ++i) {
      const {image} = await decoder.decode({frameIndex: i});
      const plane = new Uint8Array(image.allocationSize());
      await image.copyTo(plane);
      const bgr = image.format.startsWith("BGR");
      if (!bgr && !image.format.startsWith("RGB"))
        throw new Error("frame " + i + " in " + image.format);
      for (let k = 0; k < plane.length; k += 4) {
        if (!bgr)
          [plane[k], plane[k + 2]] = [plane[k + 2], plane[k]];
        plane[k + 3] = 255;
      }
      const sha1 = new Uint8Array(await crypto.subtle.digest("SHA-1", plane));
      lines.push(Math.round((image.duration || 0) / 1000) + " "
                 + Array.from(sha1, b => b.toString(16).padStart(2, "0")).join(""));
      image.close();
    }
    window.frameLines = lines;
  } catch (e) {
    window.frameLines = ["error " + e];
  }
  document.documentElement.dataset.ready = "1";
})();
"""


def in_browser(name, path, last):
    import bidi
    import cdp
    if not (cdp.chromium_path() if name == "chromium" else bidi.firefox_path()):
        sys.exit("needs " + name)
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    with tempfile.TemporaryDirectory() as d:
        page = os.path.join(d, "decode.html")
        with open(page, "w") as f:
            f.write("<!DOCTYPE html><script id=webp type=text/plain>%s</script><script>%s</script>" % (data, "const LAST = %d;" % last + DECODE))
        browser = cdp.Browser() if name == "chromium" else bidi.Browser()
        try:
            # Tens of thousands of frames take a while on a busy machine.
            if name == "chromium":
                browser.page("Page.navigate", {"url": "file://" + page})
            else:
                browser.call("browsingContext.navigate", {"context": browser.context, "url": "file://" + page})
            if not browser.wait_for("document.documentElement.dataset.ready === '1'", 900):
                sys.exit(name + " did not finish decoding")
            return browser.evaluate("window.frameLines.join('\\n')").split("\n")
        finally:
            browser.close()


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("pillow", "chromium", "firefox"):
        sys.exit(__doc__)
    last = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 31
    reader = sys.argv[1]
    lines = pillow(sys.argv[2], last) if reader == "pillow" else in_browser(reader, sys.argv[2], last)
    sys.stdout.write("\n".join(lines) + "\n")
    return 1 if lines[0].startswith("error") else 0


if __name__ == "__main__":
    sys.exit(main())
