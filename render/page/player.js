// The replay page's player. It paints what risuem-render wrote down for
// every tick (a dot of a given mask, a clear, a patch of pixels, nothing)
// into a buffer of the picture's pixels, whole pixels only, and shows it
// unscaled or enlarged by whole pixels. It knows no playback rule itself.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('replay').textContent);
  const W = data.width, H = data.height, S = data.scale;
  const first = data.from, last = data.last;
  const russian = (navigator.language || '').toLowerCase().startsWith('ru');
  const T = russian
    ? { play: 'Воспроизвести', pause: 'Пауза', restart: 'Сначала', loop: 'По кругу', speed: 'Скорость',
        time: 'Время', positions: 'позиций', picture: 'Рисунок', line: 'строка', notNumber: 'не число' }
    : { play: 'Play', pause: 'Pause', restart: 'Restart', loop: 'Loop', speed: 'Speed',
        time: 'Time', positions: 'positions', picture: 'Drawing', line: 'line', notNumber: 'not a number' };

  // The palette as canvas pixels (little-endian RGBA).
  const colours = data.palette.map(c => (0xFF000000 | (c[2] << 16) | (c[1] << 8) | c[0]) >>> 0);

  function bytesOf(base64) {
    const text = atob(base64), bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // What each tick does, decoded once: kind, position, mask or patch.
  const { Nothing, Dot, Shape, Clear, Patch, BadLine } = data.codes;
  const kind = new Uint8Array(last + 1), at = new Int32Array(2 * (last + 1)), what = new Int32Array(last + 1);
  const patches = [], badLines = new Set();
  (function decode() {
    const bytes = bytesOf(data.ops);
    let p = 0, tick = 1, shape = 0, x = 0, y = 0;
    const varint = () => { let v = 0, s = 0, b; do { b = bytes[p++]; v += (b & 127) * 2 ** s; s += 7; } while (b & 128); return v; };
    const signed = () => { const v = varint(); return v % 2 ? -(v + 1) / 2 : v / 2; };
    while (p < bytes.length && tick <= last) {
      const b = bytes[p++], op = b & 7;
      if (op === Nothing) {
        tick += (b >> 3) === 31 ? varint() : (b >> 3) + 1;
      } else if (op === Shape) {
        shape = varint();
      } else if (op === BadLine) {
        badLines.add(varint()); // a line that is no number: the tick draws nothing
        ++tick;
      } else {
        kind[tick] = op;
        if (op === Dot) { x += signed(); y += signed(); at[2 * tick] = x; at[2 * tick + 1] = y; what[tick] = shape; }
        if (op === Patch) {
          const px = varint(), py = varint(), pw = varint(), ph = varint(), n = Math.ceil(pw * ph / 4);
          what[tick] = patches.length;
          patches.push({ x: px, y: py, w: pw, h: ph, bits: bytes.subarray(p, p + n) });
          p += n;
        }
        ++tick;
      }
    }
  })();

  // The picture at tick `now`, and where it changed since it was shown.
  const image = new ImageData(W, H);
  const pixels = new Uint32Array(image.data.buffer);
  let now = 0, dirty = null;
  const touch = (x0, y0, x1, y1) => {
    x0 = Math.max(x0, 0); y0 = Math.max(y0, 0); x1 = Math.min(x1, W); y1 = Math.min(y1, H);
    if (x0 >= x1 || y0 >= y1) return;
    if (!dirty) dirty = [x0, y0, x1, y1];
    else dirty = [Math.min(dirty[0], x0), Math.min(dirty[1], y0), Math.max(dirty[2], x1), Math.max(dirty[3], y1)];
  };
  // Each mask as flat spans (row, first, last + 1, colour) and its extent.
  const shapes = data.shapes.map(s => {
    const spans = new Int32Array(4 * s.length);
    let right = 0, bottom = 0;
    s.forEach(([dy, x0, x1, c], k) => {
      spans.set([dy, x0, x1 + 1, colours[c] | 0], 4 * k);
      right = Math.max(right, x1 + 1); bottom = Math.max(bottom, dy + 1);
    });
    return { spans, right, bottom };
  });

  function apply(t) {
    switch (kind[t]) {
      case Dot: {
        const x = at[2 * t], y = at[2 * t + 1], shape = shapes[what[t]], spans = shape.spans;
        if (x >= 0 && y >= 0 && x + shape.right <= W && y + shape.bottom <= H) {
          for (let k = 0; k < spans.length; k += 4) {
            const start = (y + spans[k]) * W + x;
            pixels.fill(spans[k + 3], start + spans[k + 1], start + spans[k + 2]);
          }
        } else { // cut by the picture's edges
          for (let k = 0; k < spans.length; k += 4) {
            const row = y + spans[k], from = Math.max(x + spans[k + 1], 0), to = Math.min(x + spans[k + 2], W);
            if (row >= 0 && row < H && from < to) pixels.fill(spans[k + 3], row * W + from, row * W + to);
          }
        }
        touch(x, y, x + shape.right, y + shape.bottom);
        break;
      }
      case Clear:
        pixels.fill(colours[data.face]);
        for (let x = 0; x < W; ++x) { pixels[x] = colours[1]; pixels[(H - 1) * W + x] = colours[1]; }
        for (let y = 0; y < H; ++y) { pixels[y * W] = colours[1]; pixels[y * W + W - 1] = colours[1]; }
        touch(0, 0, W, H);
        break;
      case Patch: {
        const q = patches[what[t]];
        for (let k = 0; k < q.w * q.h; ++k)
          pixels[(q.y + Math.floor(k / q.w)) * W + q.x + (k % q.w)] = colours[(q.bits[k >> 2] >> (2 * (k & 3))) & 3];
        touch(q.x, q.y, q.x + q.w, q.y + q.h);
        break;
      }
    }
  }

  // Pictures to start from: those the renderer wrote, and those seen
  // since, a few at most, so that any moment is near one.
  const kept = new Map([[0, null]]);
  for (const k of data.keyframes) kept.set(k.tick, k.runs);
  const budget = Math.max(2, Math.floor(64e6 / (4 * W * H)));
  const every = Math.max(2048, Math.ceil(last / budget));
  function restore(tick) {
    const runs = kept.get(tick);
    if (runs === null) {
      pixels.fill(colours[0]); // the white image Play shows
    } else if (typeof runs === 'string') {
      const bytes = bytesOf(runs);
      let k = 0;
      for (let p = 0; p < bytes.length;) {
        let v = 0, s = 0, b;
        do { b = bytes[p++]; v += (b & 127) * 2 ** s; s += 7; } while (b & 128);
        const n = Math.floor(v / 4);
        pixels.fill(colours[v % 4], k, k + n);
        k += n;
      }
    } else {
      pixels.set(runs);
    }
    now = tick;
    touch(0, 0, W, H);
  }
  function seek(tick) {
    tick = Math.max(0, Math.min(last, tick));
    if (tick < now || tick - now > every) {
      let best = 0;
      for (const k of kept.keys()) if (k <= tick && k > best) best = k;
      if (best > now || tick < now) restore(best);
    }
    while (now < tick) {
      apply(++now);
      if (now % every === 0 && !kept.has(now) && kept.size < budget) kept.set(now, pixels.slice());
    }
    present();
  }

  // The canvas's backing store is the picture's size in device pixels,
  // so nothing is blurred at any pixel ratio. Its size in CSS pixels must
  // be whole, or the browser resamples it: where the picture's is not, a
  // pixel or two of margin on the right and at the bottom make it so.
  const canvas = document.getElementById('picture');
  const context = canvas.getContext('2d');
  const small = S > 1 ? new OffscreenCanvas(W, H) : null;
  const smallContext = small ? small.getContext('2d') : null;
  function whole(device, ratio) {
    for (let pad = 0; pad < 8; ++pad)
      if (Math.abs((device + pad) / ratio - Math.round((device + pad) / ratio)) < 1e-6) return device + pad;
    return device;
  }
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const width = whole(W * S, ratio), height = whole(H * S, ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      touch(0, 0, W, H);
      present();
    }
    canvas.style.width = (width / ratio) + 'px';
    canvas.style.height = (height / ratio) + 'px';
  }
  function present() {
    if (!dirty) return;
    const [x0, y0, x1, y1] = dirty;
    dirty = null;
    if (!small) {
      context.putImageData(image, 0, 0, x0, y0, x1 - x0, y1 - y0);
    } else {
      smallContext.putImageData(image, 0, 0, x0, y0, x1 - x0, y1 - y0);
      context.imageSmoothingEnabled = false;
      context.drawImage(small, x0, y0, x1 - x0, y1 - y0, x0 * S, y0 * S, (x1 - x0) * S, (y1 - y0) * S);
    }
    showTime();
  }

  // Moments as people write them: ticks, seconds at the window's pace, a share.
  function moment(text) {
    const m = /^(\d+(?:\.\d+)?)(s|%)?$/.exec(text || '');
    if (!m) return null;
    const v = parseFloat(m[1]);
    return m[2] === 's' ? Math.round(v * 100) : m[2] === '%' ? Math.round(v / 100 * data.ticks) : Math.floor(v);
  }
  const params = new Map(location.hash.slice(1).split('&').filter(Boolean).map(p => p.split('=')));
  const bare = params.has('bare');
  if (bare) document.documentElement.classList.add('bare');

  // Controls.
  const $ = id => document.getElementById(id);
  const playButton = $('play'), scrub = $('scrub'), time = $('time'), speed = $('speed'), loop = $('loop');
  const seconds = t => ((t - first) / 100 / data.speedup).toFixed(2);
  document.title = data.title;
  $('caption').textContent = data.title + ' — ' + data.positions + ' ' + T.positions + ', ' +
    seconds(last + 1) + ' s';
  if (badLines.size) $('caption').textContent += '; ' + [...badLines].map(n => T.line + ' ' + n).join(', ') + ': ' + T.notNumber;
  document.documentElement.lang = russian ? 'ru' : 'en';
  canvas.setAttribute('aria-label', T.picture + ': ' + data.title);
  $('restart').textContent = T.restart;
  $('loop-label').textContent = T.loop;
  $('speed-label').textContent = T.speed;
  scrub.setAttribute('aria-label', T.time);
  scrub.min = first; scrub.max = last;
  loop.checked = data.loop;
  for (const v of [0.25, 0.5, 1, 2, 4, 8, 16]) {
    const o = document.createElement('option');
    o.value = v; o.textContent = v + '×'; o.selected = v === 1;
    speed.appendChild(o);
  }
  function showTime() {
    scrub.value = now;
    time.textContent = seconds(now) + ' / ' + seconds(last + 1) + ' s';
    scrub.setAttribute('aria-valuetext', time.textContent);
    document.documentElement.dataset.tick = now;
  }

  let playing = false, startedAt = 0, startTick = 0, lastFragment = 0;
  const rate = () => 0.1 * data.speedup * parseFloat(speed.value); // ticks a millisecond
  function remember() {
    history.replaceState(null, '', '#t=' + now + (bare ? '&bare' : ''));
  }
  function frame(stamp) {
    if (!playing) return;
    let target = startTick + Math.floor((stamp - startedAt) * rate());
    if (target > last) {
      if (loop.checked) { seek(first); startedAt = stamp; startTick = first; target = first; }
      else { seek(last); pause(); return; }
    }
    seek(target);
    if (stamp - lastFragment > 250) { remember(); lastFragment = stamp; }
    requestAnimationFrame(frame);
  }
  function play() {
    if (now >= last) seek(first);
    playing = true;
    startTick = now;
    startedAt = performance.now();
    playButton.textContent = T.pause;
    document.documentElement.dataset.playing = '1';
    requestAnimationFrame(frame);
  }
  function pause() {
    playing = false;
    playButton.textContent = T.play;
    document.documentElement.dataset.playing = '0';
    remember();
  }
  function jump(tick) {
    seek(tick);
    if (playing) { startTick = now; startedAt = performance.now(); } else remember();
  }
  playButton.addEventListener('click', () => (playing ? pause() : play()));
  $('restart').addEventListener('click', () => { jump(first); if (!playing) play(); });
  scrub.addEventListener('input', () => jump(parseInt(scrub.value, 10)));
  speed.addEventListener('change', () => jump(now));
  document.addEventListener('keydown', e => {
    if (e.target.tagName === 'SELECT' || e.altKey || e.ctrlKey || e.metaKey) return;
    const keys = { ' ': () => (playing ? pause() : play()), ArrowRight: () => jump(now + 1),
                   ArrowLeft: () => jump(now - 1), Home: () => jump(first), End: () => jump(last) };
    if (!keys[e.key]) return;
    e.preventDefault();
    if (e.key !== ' ' && playing) pause();
    keys[e.key]();
  });
  window.addEventListener('resize', fit);

  fit();
  const start = moment(params.get('t'));
  window.risuemPlayer = { seek, play, pause, get tick() { return now; } }; // for whoever drives the page
  if (start !== null) { seek(start); pause(); }
  else if (data.poster) { seek(last); pause(); }
  else { seek(first); play(); }
  document.documentElement.dataset.ready = '1';
})();
