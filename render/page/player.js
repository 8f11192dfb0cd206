// The replay page's player. It paints what risuem-render wrote down for
// every tick (a dot of a given mask, a clear, a patch of pixels, nothing)
// into a buffer of the picture's pixels, whole pixels only, and shows it
// unscaled or enlarged by whole pixels. It knows no playback rule itself.
//
// Its parts, in order:
//   Texts     the page's words, in Russian or English
//   Decoder   the renderer's bytes: what each tick does, the pictures to start from
//   Painter   the picture at a tick, and where it changed since it was shown
//   Clock     the page's one clock: ticks and the page's milliseconds
//   Moments   moments as people write them, as risuem-render reads them too
//   State     the one state object, and the actions that change it
//   Render    the page written from the state
//   Playing   the ticks due, drawn once an animation frame
//   Address   the address read into the state, and kept in step with it
//   Controls  keys, buttons, the picture, full screen
//   Preview   the moment under the pointer over the scrub bar
//   API       risuemPlayer, the events and the messages
//   Start
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('replay').textContent);
  const W = data.width, H = data.height, S = data.scale;
  const first = data.from, last = data.last;
  const $ = id => document.getElementById(id);

  // ---- Texts
  const russian = (navigator.language || '').toLowerCase().startsWith('ru');
  const T = russian
    ? { play: 'Воспроизвести', pause: 'Пауза', restart: 'Сначала', loop: 'По кругу', speed: 'Скорость',
        time: 'Время', positions: 'позиций', picture: 'Рисунок', line: 'строка', notNumber: 'не число',
        controls: 'Управление', previousPass: 'Предыдущий проход', nextPass: 'Следующий проход',
        back: 'Кадр назад', forward: 'Кадр вперёд', fullscreen: 'Во весь экран', keys: 'Клавиши', close: 'Закрыть',
        playPause: 'Воспроизвести или приостановить', frames: 'Кадр назад или вперёд',
        tenth: 'На десятую часть назад или вперёд', ticks: 'На тик назад или вперёд (на паузе)',
        share: 'На 0–90% длины', ends: 'В начало или в конец', passes: 'К началу предыдущего или следующего прохода',
        help: 'Этот список', escape: 'Закрыть этот список', ignored: 'пропущено',
        keysOff: 'Клавиши страницы отключены (keys=0); кнопки и полоса времени слушают свои.' }
    : { play: 'Play', pause: 'Pause', restart: 'Restart', loop: 'Loop', speed: 'Speed',
        time: 'Time', positions: 'positions', picture: 'Drawing', line: 'line', notNumber: 'not a number',
        controls: 'Controls', previousPass: 'Previous pass', nextPass: 'Next pass',
        back: 'Frame back', forward: 'Frame forward', fullscreen: 'Full screen', keys: 'Keys', close: 'Close',
        playPause: 'Play or pause', frames: 'One frame back or forward',
        tenth: 'A tenth of the length back or forward', ticks: 'One tick back or forward (paused)',
        share: 'To 0–90% of the length', ends: 'To the start or the end', passes: 'To the previous or next pass start',
        help: 'This list', escape: 'Close this list', ignored: 'ignored',
        keysOff: 'The page\'s keys are off (keys=0); the buttons and the scrub bar keep their own.' };

  // ---- Decoder
  // The palette as canvas pixels (little-endian RGBA); a colour without
  // its alpha is opaque.
  const pixelOf = c => (((c.length > 3 ? c[3] : 255) << 24) | (c[2] << 16) | (c[1] << 8) | c[0]) >>> 0;
  const colours = data.palette.map(pixelOf);
  const background = pixelOf(data.background);

  // The renderer's bytes, and its numbers in them: base 128, low digits
  // first, the high bit of a byte saying that another follows.
  class Reader {
    constructor(base64) {
      const text = atob(base64);
      this.bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) this.bytes[i] = text.charCodeAt(i);
      this.p = 0;
    }
    more() { return this.p < this.bytes.length; }
    byte() { return this.bytes[this.p++]; }
    number() {
      let b = this.bytes[this.p++], v = b & 127;
      for (let s = 7; b & 128; s += 7) { b = this.bytes[this.p++]; v += (b & 127) * 2 ** s; }
      return v;
    }
    signed() { const v = this.number(); return v % 2 ? -(v + 1) / 2 : v / 2; }
    take(n) { this.p += n; return this.bytes.subarray(this.p - n, this.p); }
  }

  // What each tick does, decoded when first needed, a segment at a time:
  // kind, position, mask or patch. A segment starts at the start or at a
  // picture to start from, and is read from its own start. A run of idle
  // ticks up to data.idleRun long is told in its op's high bits (as its
  // length less one); that value itself says the length follows.
  const { Nothing, Dot, Shape, Clear, Patch, BadLine } = data.codes;
  const kind = new Uint8Array(last + 1), at = new Int32Array(2 * (last + 1)), what = new Int32Array(last + 1);
  const patches = [];
  const segments = data.ops.map((ops, i) => ({ from: i ? data.keyframes[i - 1].tick + 1 : 1, ops }));
  function decode(segment) {
    const r = new Reader(segment.ops);
    segment.ops = null;
    let tick = segment.from, shape = 0, x = 0, y = 0;
    while (r.more() && tick <= last) {
      const b = r.byte(), op = b & 7, high = b >> 3;
      if (op === Nothing) {
        tick += high === data.idleRun ? r.number() : high + 1;
      } else if (op === Shape) {
        shape = r.number();
      } else if (op === BadLine) {
        r.number(); // a line that is no number: the tick draws nothing
        ++tick;
      } else {
        kind[tick] = op;
        if (op === Dot) { x += r.signed(); y += r.signed(); at[2 * tick] = x; at[2 * tick + 1] = y; what[tick] = shape; }
        if (op === Patch) {
          const px = r.number(), py = r.number(), pw = r.number(), ph = r.number();
          what[tick] = patches.length;
          patches.push({ x: px, y: py, w: pw, h: ph, bits: r.take(Math.ceil(pw * ph / 4)) });
        }
        ++tick;
      }
    }
  }
  // Every tick from `from` to `to` decoded.
  function decoded(from, to) {
    for (let i = segments.length - 1; i >= 0 && to >= from; --i) {
      if (segments[i].from > to) continue;
      if (segments[i].ops !== null) decode(segments[i]);
      to = segments[i].from - 1;
    }
  }

  // Pixels from `from` to `to` made one colour: a loop for the short runs
  // that are the rule, where a call to fill() costs more than the pixels.
  function fill(pixels, colour, from, to) {
    if (to - from > 24) pixels.fill(colour, from, to);
    else for (let k = from; k < to; ++k) pixels[k] = colour;
  }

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

  // Pictures to start from: those the renderer wrote (as runs of one
  // palette index, length << 2 | index), and those seen since, a few at
  // most, so that any moment is near one.
  const kept = new Map([[0, null]]);
  for (const k of data.keyframes) kept.set(k.tick, k.runs);
  const budget = Math.max(2, Math.floor(64e6 / (4 * W * H)));
  const every = Math.max(2048, Math.ceil(last / budget));

  // ---- Painter
  // The picture at one tick, and where it changed since it was shown.
  // The player has one; the preview over the scrub bar another.
  class Painter {
    constructor() {
      this.image = new ImageData(W, H);
      this.pixels = new Uint32Array(this.image.data.buffer);
      this.now = -1; // nothing painted yet, not even the background
      this.dirty = null;
    }

    touch(x0, y0, x1, y1) {
      x0 = Math.max(x0, 0); y0 = Math.max(y0, 0); x1 = Math.min(x1, W); y1 = Math.min(y1, H);
      if (x0 >= x1 || y0 >= y1) return;
      const d = this.dirty;
      this.dirty = d ? [Math.min(d[0], x0), Math.min(d[1], y0), Math.max(d[2], x1), Math.max(d[3], y1)] : [x0, y0, x1, y1];
    }

    takeDirty() {
      const d = this.dirty;
      this.dirty = null;
      return d;
    }

    apply(t) {
      const pixels = this.pixels;
      switch (kind[t]) {
        case Dot: {
          const x = at[2 * t], y = at[2 * t + 1], shape = shapes[what[t]], spans = shape.spans;
          if (x >= 0 && y >= 0 && x + shape.right <= W && y + shape.bottom <= H) {
            for (let k = 0; k < spans.length; k += 4) {
              const start = (y + spans[k]) * W + x, colour = spans[k + 3];
              fill(pixels, colour, start + spans[k + 1], start + spans[k + 2]);
            }
          } else { // cut by the picture's edges
            for (let k = 0; k < spans.length; k += 4) {
              const row = y + spans[k], from = Math.max(x + spans[k + 1], 0), to = Math.min(x + spans[k + 2], W);
              if (row >= 0 && row < H && from < to) pixels.fill(spans[k + 3], row * W + from, row * W + to);
            }
          }
          this.touch(x, y, x + shape.right, y + shape.bottom);
          break;
        }
        case Clear:
          pixels.fill(colours[data.face]);
          for (let x = 0; x < W; ++x) { pixels[x] = colours[1]; pixels[(H - 1) * W + x] = colours[1]; }
          for (let y = 0; y < H; ++y) { pixels[y * W] = colours[1]; pixels[y * W + W - 1] = colours[1]; }
          this.touch(0, 0, W, H);
          break;
        case Patch: {
          const q = patches[what[t]];
          for (let k = 0; k < q.w * q.h; ++k)
            pixels[(q.y + Math.floor(k / q.w)) * W + q.x + (k % q.w)] = colours[(q.bits[k >> 2] >> (2 * (k & 3))) & 3];
          this.touch(q.x, q.y, q.x + q.w, q.y + q.h);
          break;
        }
      }
    }

    restore(tick) {
      const runs = kept.get(tick), pixels = this.pixels;
      if (runs === null) {
        pixels.fill(background); // the surface as Play shows it before the first dot
      } else if (typeof runs === 'string') {
        const r = new Reader(runs);
        for (let k = 0; r.more();) {
          const v = r.number(), n = Math.floor(v / 4);
          fill(pixels, colours[v % 4], k, k + n);
          k += n;
        }
      } else {
        pixels.set(runs);
      }
      this.now = tick;
      this.touch(0, 0, W, H);
    }

    // Decoding resumes from the nearest picture kept at or before the
    // tick, unless the picture shown is nearer, at most `every` ticks
    // before it.
    seek(tick) {
      tick = Math.max(0, Math.min(last, tick));
      if (this.now < 0 || tick < this.now || tick - this.now > every) {
        let best = 0;
        for (const k of kept.keys()) if (k <= tick && k > best) best = k;
        if (this.now < 0 || best > this.now || tick < this.now) this.restore(best);
      }
      decoded(this.now + 1, tick);
      while (this.now < tick) {
        this.apply(++this.now);
        if (this.now % every === 0 && !kept.has(this.now) && kept.size < budget) kept.set(this.now, this.pixels.slice());
      }
    }
  }

  // ---- Clock
  // The page's time is the replay as the page shows it: from its first
  // tick (--from), at its pace (--speedup), in milliseconds, then the hold
  // on the finished picture. Everything speaks it: the display, the
  // address, seek(), currentTime, the events.
  const length = Math.max(0, data.to - first); // the ticks the bar shows
  const duration = length * 10 / data.speedup, hold = data.holdEnd;
  const clamp = t => Math.max(first, Math.min(last, t));
  const timeOf = t => (t >= last ? duration : (t - first) * 10 / data.speedup);
  // A millionth of a tick forgives what decimal seconds lose in binary.
  const tickAt = ms => (ms >= duration ? last : clamp(first + Math.floor(ms * data.speedup / 10 + 1e-6)));
  // A share of what the bar shows; all of it is the finished picture.
  const shareTick = p => (p >= 100 ? last : clamp(first + Math.round(p / 100 * length)));
  const seconds = ms => (ms / 1000).toFixed(2);

  // ---- Moments
  // As people write them, and as risuem-render takes them for --from, --to
  // and --at: ticks (250t; a bare 250, as links of old wrote them),
  // seconds (2.5s, 1:23, 1:02:03.5) or a share (50%, at most 100%). Here
  // seconds are the page's and a share is of what the bar shows.
  function parseMoment(text) {
    let m;
    if ((m = /^([0-9]{1,15})t?$/.exec(text))) return { ticks: Number(m[1]) };
    if ((m = /^([0-9]{1,15}(?:\.[0-9]{1,6})?)s$/.exec(text))) return { ms: Number(m[1]) * 1000 };
    if ((m = /^(?:([0-9]{1,9}):([0-5][0-9])|([0-9]{1,9})):([0-5][0-9](?:\.[0-9]{1,6})?)$/.exec(text)))
      return { ms: ((Number(m[1] || 0) * 60 + Number(m[2] || m[3])) * 60 + Number(m[4])) * 1000 };
    if ((m = /^([0-9]{1,15}(?:\.[0-9]{1,6})?)%$/.exec(text)) && Number(m[1]) <= 100) return { share: Number(m[1]) };
    return null;
  }
  const tickOf = m => ('ticks' in m ? clamp(m.ticks) : 'ms' in m ? tickAt(m.ms) : shareTick(m.share));
  // The shortest seconds that name the tick exactly, as the address
  // writes them; ticks where no six decimals do.
  function secondsOf(t) {
    for (let digits = 0; digits <= 6; ++digits) {
      const scale = 10 ** digits, text = (Math.ceil(timeOf(t) / 1000 * scale - 1e-9) / scale).toFixed(digits) + 's';
      if (tickOf(parseMoment(text)) === t) return text;
    }
    return t + 't';
  }

  // ---- State
  // Everything the page shows follows from this, written by render().
  const state = {
    tick: first,        // the moment shown
    ms: 0,              // the page's clock, in ms; while playing, as it was at `stamp`
    stamp: 0,
    playing: false,
    speed: 1,
    loop: data.plays,   // plays, as --loop: 0 for ever
    played: 0,          // plays finished since playing from the start
    fullscreen: false,
    idle: false,        // full screen, playing, no input for a while: the controls fade
    visible: true,      // on screen, in a tab shown
    status: '',         // what the address said that was not taken
  };
  let started = false, lastTimeUpdate = -Infinity; // the page around is told nothing before it is ready
  // Read once, as the page opens.
  const fixed = { bare: false, keys: true, origin: '' };
  const speeds = [0.25, 0.5, 1, 2, 4, 8, 16];
  const speedFrom = v => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0.25, Math.min(16, v)) : null);
  const loopFrom = v => (Number.isInteger(v) && v >= 0 && v <= 2147483647 ? v : null);

  const clockAt = now => (state.playing ? state.ms + Math.max(0, now - state.stamp) * state.speed : state.ms);
  function restartClock(now) {
    state.ms = clockAt(now);
    state.stamp = now;
  }
  // Play from where the picture is; from the start once played to the
  // end, unless asked to go on from there.
  function play(fromHere) {
    if (state.playing) return;
    if (state.ms >= duration && fromHere !== true) {
      state.ms = 0;
      state.tick = first;
      state.played = 0;
    }
    state.playing = true;
    state.stamp = performance.now();
    changed('play');
  }
  // Paused, the clock names the moment shown.
  function stop() {
    state.ms = Math.min(clockAt(performance.now()), duration);
    state.playing = false;
    state.idle = false;
    state.tick = tickAt(state.ms);
    if (state.ms < duration) state.ms = timeOf(state.tick);
  }
  function pause() {
    if (!state.playing) return;
    stop();
    changed('pause');
  }
  const toggle = () => (state.playing ? pause() : play());
  function seek(tick) {
    state.tick = clamp(tick);
    state.ms = timeOf(state.tick);
    state.stamp = performance.now();
    changed('seeked');
    if (state.stamp - lastTimeUpdate >= Slow) tell('timeupdate');
  }
  function step(ticks) {
    pause();
    seek(state.tick + ticks);
  }
  function setSpeed(v) {
    if (v === null || v === state.speed) return;
    restartClock(performance.now());
    state.speed = v;
    changed('ratechange');
  }
  function setLoop(n) {
    if (n === null || n === state.loop) return;
    state.loop = n;
    changed('loopchange');
  }
  // The clock moved on to `now`: the moment it names, the next play, or
  // the end.
  function advance(now) {
    let ms = clockAt(now);
    if (ms >= duration + hold) {
      ++state.played;
      if (state.loop !== 0 && state.played >= state.loop) {
        state.playing = false;
        state.ms = duration;
        state.tick = last;
        changed('pause');
        tell('ended');
        return;
      }
      ms = 0;
    }
    state.ms = ms;
    state.stamp = now;
    state.tick = tickAt(ms);
  }
  // After an action: the page, the address and the page around told.
  function changed(event) {
    render(performance.now());
    address.keep(false);
    schedule();
    if (event) tell(event);
  }

  // ---- Render
  // The picture is cut into tiles, a canvas each, side by side: a browser
  // hands a canvas drawn into to its compositor whole, so the fewer pixels
  // a frame's dots touch, the less it costs. A tile's backing store is its
  // part of the picture in device pixels, so nothing is blurred at any
  // pixel ratio; its size and place in CSS pixels must be whole, or the
  // browser resamples it: tiles are as wide as whole CSS pixels allow (one
  // tile where no width near 256 does), and the last ones get a pixel or
  // two of margin. Full screen enlarges the picture by the most whole
  // pixels that fit.
  const picture = $('picture'), player = $('player'), root = document.documentElement;
  const main = new Painter();
  const playButton = $('play'), toggleButton = $('toggle'), scrub = $('scrub'), time = $('time');
  const speed = $('speed'), loop = $('loop'), help = $('help');
  let zoom = S, tiles = [], laidOut = '', small = null;
  const isWhole = v => Math.abs(v - Math.round(v)) < 1e-6;
  function whole(device, ratio) {
    for (let pad = 0; pad < 8; ++pad)
      if (isWhole((device + pad) / ratio)) return device + pad;
    return device;
  }
  function tileSide(ratio) {
    let side = 256;
    while (Math.ceil(W / side) * Math.ceil(H / side) > 64) side *= 2;
    for (let t = side; t < 2 * side; ++t)
      if (isWhole(t * zoom / ratio)) return t;
    return Math.max(W, H);
  }
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    zoom = S;
    if (state.fullscreen)
      zoom *= Math.max(1, Math.floor(Math.min(innerWidth * ratio / (W * S), innerHeight * ratio / (H * S))));
    const side = tileSide(ratio), layout = [zoom, ratio, side].join();
    if (layout === laidOut) return;
    laidOut = layout;
    picture.replaceChildren();
    tiles = [];
    for (let y = 0; y < H; y += side) {
      for (let x = 0; x < W; x += side) {
        const w = Math.min(side, W - x), h = Math.min(side, H - y), c = document.createElement('canvas');
        c.width = x + w < W ? w * zoom : whole(w * zoom, ratio);
        c.height = y + h < H ? h * zoom : whole(h * zoom, ratio);
        c.style.width = c.width / ratio + 'px';
        c.style.height = c.height / ratio + 'px';
        c.style.left = x * zoom / ratio + 'px';
        c.style.top = y * zoom / ratio + 'px';
        picture.appendChild(c);
        tiles.push({ x, y, w, h, context: c.getContext('2d') });
      }
    }
    picture.style.width = whole(W * zoom, ratio) / ratio + 'px';
    picture.style.height = whole(H * zoom, ratio) / ratio + 'px';
    main.touch(0, 0, W, H);
    present();
  }
  function present() {
    const d = main.takeDirty();
    if (!d) return;
    const [x0, y0, x1, y1] = d;
    if (zoom !== 1) {
      if (!small) small = new OffscreenCanvas(W, H);
      small.getContext('2d').putImageData(main.image, 0, 0, x0, y0, x1 - x0, y1 - y0);
    }
    for (const t of tiles) {
      const a = Math.max(x0, t.x), b = Math.max(y0, t.y), c = Math.min(x1, t.x + t.w), e = Math.min(y1, t.y + t.h);
      if (a >= c || b >= e) continue;
      if (zoom === 1) {
        t.context.putImageData(main.image, -t.x, -t.y, a, b, c - a, e - b);
      } else {
        t.context.imageSmoothingEnabled = false;
        t.context.drawImage(small, a, b, c - a, e - b, (a - t.x) * zoom, (b - t.y) * zoom, (c - a) * zoom, (e - b) * zoom);
      }
    }
  }

  // What the page shows, to write only what differs. While playing, the
  // picture is drawn at most once in 20 ms (the fastest frame a GIF has),
  // and the time, the scrub bar and what it tells assistive technology
  // four times a second.
  const onPage = {};
  const Slow = 250, Fast = 20;
  let lastSlow = -Infinity, lastSlot = -1;
  function write(key, value, apply) {
    if (onPage[key] === value) return;
    onPage[key] = value;
    apply(value);
  }
  function render(now) {
    const s = state, slot = Math.floor(now / Fast);
    if (!s.playing || (s.visible && slot !== lastSlot)) {
      lastSlot = slot;
      main.seek(s.tick);
      present();
      write('tick', main.now, v => { root.dataset.tick = v; });
    }
    if (!s.playing || now - lastSlow >= Slow) {
      lastSlow = now;
      const text = seconds(Math.min(s.ms, duration)) + ' / ' + seconds(duration) + ' s';
      write('time', text, v => { time.textContent = v; scrub.setAttribute('aria-valuetext', v); });
      write('scrub', s.tick, v => { scrub.value = v; });
    }
    const label = s.playing ? T.pause : T.play;
    write('playing', s.playing ? '1' : '0', v => { root.dataset.playing = v; });
    write('play', label, v => {
      playButton.textContent = v;
      toggleButton.textContent = s.playing ? '❚❚' : '▶';
      toggleButton.setAttribute('aria-label', v);
    });
    write('speed', String(s.speed), v => { addSpeed(s.speed); speed.value = v; });
    write('loop', s.loop, v => {
      loop.checked = v !== 1;
      $('loop-label').textContent = v > 1 ? T.loop + ' (' + v + '×)' : T.loop;
    });
    write('idle', s.idle, v => player.classList.toggle('idle', v));
    write('visible', s.visible ? '1' : '0', v => { root.dataset.visible = v; });
    write('status', s.status, v => { $('status').textContent = v; });
  }

  // ---- Playing
  // While playing, the clock moves on every animation frame, or, off
  // screen or in a hidden tab where nothing is drawn, four times a second
  // (for the events and the end).
  let pending = null;
  function schedule() {
    if (pending || !state.playing) return;
    const run = now => {
      pending = null;
      advance(now);
      render(now);
      if (state.playing && now - lastTimeUpdate >= Slow) tell('timeupdate');
      address.keep(false);
      schedule();
    };
    if (state.visible) pending = { frame: requestAnimationFrame(run) };
    else pending = { timer: setTimeout(() => run(performance.now()), Slow) };
  }
  function reschedule() {
    if (pending) {
      if ('frame' in pending) cancelAnimationFrame(pending.frame);
      else clearTimeout(pending.timer);
      pending = null;
    }
    schedule();
  }
  let onScreen = true;
  function seen() {
    const visible = onScreen && !document.hidden;
    if (visible === state.visible) return;
    state.visible = visible;
    reschedule();
  }
  if (window.IntersectionObserver)
    new IntersectionObserver(entries => { onScreen = entries[entries.length - 1].isIntersecting; seen(); }).observe(picture);
  document.addEventListener('visibilitychange', seen);

  // ---- Address
  // The address names the moment shown and how it is played, so that a
  // copy opens the same: t=, speed=, loop=, paused; and bare, keys=0 and
  // origin=, read as the page opens. Browsers refuse more than 200
  // changes of it in 10 s, and a change costs: while playing it is
  // rewritten once a second, and at once when the page loses the focus
  // (to the address bar, say) or the pointer leaves it.
  const address = {
    written: '',
    known: '',          // the address as last read or written here
    last: -Infinity,
    timer: 0,
    due: 0,
    read() {
      const params = [];
      for (const part of location.hash.replace(/^#/, '').split('&')) {
        if (!part) continue;
        const eq = part.indexOf('=');
        const decode = s => { try { return decodeURIComponent(s.replace(/\+/g, ' ')); } catch (e) { return s; } };
        params.push([decode(eq < 0 ? part : part.slice(0, eq)), eq < 0 ? null : decode(part.slice(eq + 1))]);
      }
      return params;
    },
    text() {
      const s = state, parts = ['t=' + secondsOf(s.tick)];
      if (s.speed !== 1) parts.push('speed=' + s.speed);
      if (s.loop !== data.plays) parts.push('loop=' + (s.loop === 1 ? 0 : s.loop === 0 ? 1 : s.loop));
      if (!s.playing) parts.push('paused');
      if (fixed.bare) parts.push('bare');
      if (!fixed.keys) parts.push('keys=0');
      if (fixed.origin) parts.push('origin=' + encodeURIComponent(fixed.origin));
      return '#' + parts.join('&');
    },
    // Written now if it may be, else once it may.
    keep(force) {
      const now = performance.now(), gap = state.playing ? 1000 : 100;
      if (!force && now - this.last < gap) {
        const due = this.last + gap;
        if (!this.timer || this.due > due) {
          clearTimeout(this.timer);
          this.due = due;
          this.timer = setTimeout(() => { this.timer = 0; this.keep(false); }, due - now);
        }
        return;
      }
      clearTimeout(this.timer);
      this.timer = 0;
      // An address given since it was last read is followed first.
      const text = this.text();
      if (text === this.written || location.hash !== this.known) return;
      this.written = text;
      this.last = now;
      try {
        history.replaceState(null, '', text);
      } catch (e) { // a sandboxed frame may not have its address rewritten: it plays on
      }
      this.known = location.hash;
    },
    // The state the address asks for. What it says that is not taken is
    // shown, once, in the status line.
    follow(opening) {
      const params = this.read(), ignored = [];
      this.known = location.hash;
      const flag = (name, value) => {
        if (value === null || value === '1') return true;
        if (value === '0') return false;
        ignored.push(name + '=' + value);
        return undefined;
      };
      let t = null, paused;
      for (const [name, value] of params) {
        const bad = () => ignored.push(value === null ? name : name + '=' + value);
        if (name === 't') {
          const m = value === null ? null : parseMoment(value);
          if (m) t = tickOf(m); else bad();
        } else if (name === 'speed') {
          const v = value === null || !/^[0-9]+(\.[0-9]+)?$/.test(value) ? null : speedFrom(Number(value));
          if (v !== null) setSpeed(v); else bad();
        } else if (name === 'loop') {
          // 1 for ever and 0 once, as links of old had it; 2 or more as --loop.
          const n = value === null || !/^[0-9]{1,10}$/.test(value) ? null : loopFrom(Number(value));
          if (n !== null) setLoop(n === 1 ? 0 : n === 0 ? 1 : n); else bad();
        } else if (name === 'paused') {
          const v = flag(name, value);
          if (v !== undefined) paused = v;
        } else if (name === 'bare' || name === 'keys') {
          const v = flag(name, value);
          if (opening && v !== undefined) fixed[name] = v;
        } else if (name === 'origin') {
          let origin = null;
          try { origin = new URL(value).origin; } catch (e) { /* not an address */ }
          if (origin && origin !== 'null' && origin === value) { if (opening) fixed.origin = origin; } else bad();
        } else {
          bad();
        }
      }
      state.status = ignored.length ? T.ignored + ' ' + ignored.join(', ') : '';
      // Less motion asked for wins over the address.
      const still = paused === true || reduced.matches || (paused === undefined && opening && t === null && data.poster);
      if (still) pause();
      if (t !== null) seek(t);
      else if (opening) seek(data.poster || reduced.matches ? last : first);
      if (!still) play(true);
      else changed();
    },
  };
  const reduced = window.matchMedia ? matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };
  // Asked for less motion while playing, it stops.
  if (reduced.addEventListener) reduced.addEventListener('change', () => reduced.matches && pause());
  window.addEventListener('hashchange', () => address.follow(false));
  window.addEventListener('blur', () => address.keep(true));
  document.addEventListener('visibilitychange', () => address.keep(true));
  document.documentElement.addEventListener('pointerleave', () => address.keep(true));
  window.addEventListener('pagehide', () => address.keep(true));

  // ---- Controls
  // Pass starts: the tick that ends a pass is the picture the next one
  // starts from.
  const passStart = k => (k === 0 ? 0 : data.passes.first + (k - 1) * data.passes.later);
  const passAt = t => (!data.passes.first || t < data.passes.first ? 0
    : !data.passes.later ? 1 : 1 + Math.floor((t - data.passes.first) / data.passes.later));
  const hasPass = k => k === 0 || (data.passes.first > 0 && (k === 1 || data.passes.later > 0));

  document.title = data.title;
  root.lang = russian ? 'ru' : 'en';
  $('details').textContent = '— ' + data.positions + ' ' + T.positions + ', ' + seconds(duration) + ' s' +
    (data.badLines.length ? '; ' + data.badLines.map(n => T.line + ' ' + n).join(', ') + ': ' + T.notNumber : '');
  picture.setAttribute('aria-label', T.picture + ': ' + data.title);
  $('controls').setAttribute('aria-label', T.controls);
  const labelled = (id, text, shown, key) => {
    const b = $(id);
    b.textContent = shown || text;
    if (shown) b.setAttribute('aria-label', text);
    b.title = key ? text + ' (' + key + ')' : text;
  };
  labelled('restart', T.restart);
  labelled('previous-pass', T.previousPass, '⇤', '[');
  labelled('back', T.back, '◂', '←');
  labelled('forward', T.forward, '▸', '→');
  labelled('next-pass', T.nextPass, '⇥', ']');
  labelled('fullscreen', T.fullscreen, '', 'f');
  labelled('keys', T.keys, '?', '?');
  $('help-title').textContent = T.keys;
  $('help-close').textContent = T.close;
  $('speed-label').textContent = T.speed;
  scrub.setAttribute('aria-label', T.time);
  // The time as wide as it will ever be, so that the bar beside it keeps
  // its length (and a point on it its moment) as the time grows.
  time.style.minWidth = (2 * seconds(duration).length + 4) + 'ch';
  scrub.min = first; scrub.max = last;
  function addSpeed(v) {
    if (speed.querySelector(`option[value="${v}"]`)) return;
    const o = document.createElement('option');
    o.value = v; o.textContent = v + '×';
    const after = [...speed.options].find(x => Number(x.value) > v);
    speed.insertBefore(o, after || null);
  }
  speeds.forEach(addSpeed);

  // Every pass start is a mark under the scrub bar (as long as they are
  // few enough to tell apart), where the thumb's centre is at that tick. A
  // click near one is not drawn to it, as a list of the bar's values
  // would do: it lands where the preview says.
  for (let k = passAt(first), n = 0; hasPass(k) && passStart(k) <= last && n < 200; ++k, ++n) {
    if (passStart(k) < first) continue;
    const mark = document.createElement('i');
    mark.dataset.tick = passStart(k);
    mark.style.left = (last > first ? (passStart(k) - first) / (last - first) * 100 : 0) + '%';
    $('marks').appendChild(mark);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (player.requestFullscreen) player.requestFullscreen().catch(() => {});
  }
  // In full screen, the controls fade while it plays and nothing moves,
  // and come back on a pointer's move or touch or a key.
  let idleTimer = 0;
  function woken() {
    clearTimeout(idleTimer);
    if (state.idle) { state.idle = false; render(performance.now()); }
    if (state.fullscreen && state.playing)
      idleTimer = setTimeout(() => { if (state.fullscreen && state.playing) { state.idle = true; render(performance.now()); } }, 2000);
  }
  document.addEventListener('fullscreenchange', () => {
    state.fullscreen = document.fullscreenElement === player;
    fit();
    woken();
  });
  for (const type of ['pointermove', 'pointerdown', 'keydown']) document.addEventListener(type, woken);
  player.addEventListener('play', woken);
  player.addEventListener('pause', woken);
  function toggleHelp() {
    if (help.open) help.close();
    else help.showModal();
  }
  const frameTicks = Math.max(1, Math.round(data.frameMs / 10 * data.speedup));
  const tenth = Math.max(1, Math.round(length / 10));
  const previousPass = () => seek(state.tick <= first ? first : Math.max(first, passStart(passAt(state.tick - 1))));
  const nextPass = () => {
    const k = passAt(state.tick) + 1;
    seek(hasPass(k) ? Math.min(last, passStart(k)) : last);
  };

  // Every key, as the help lists it.
  const bindings = [
    { keys: [' ', 'k', 'K'], shown: ['Space', 'k'], what: T.playPause, act: toggle },
    { keys: ['ArrowLeft', 'ArrowRight'], shift: false, shown: ['←', '→'], what: T.frames,
      act: e => step(e.key === 'ArrowLeft' ? -frameTicks : frameTicks) },
    { keys: ['ArrowLeft', 'ArrowRight'], shift: true, shown: ['Shift+←', 'Shift+→'], what: T.tenth,
      act: e => seek(state.tick + (e.key === 'ArrowLeft' ? -tenth : tenth)) },
    { keys: [',', '.'], shown: [',', '.'], what: T.ticks, act: e => step(e.key === ',' ? -1 : 1) },
    { keys: '0123456789'.split(''), shown: ['0', '…', '9'], what: T.share, act: e => seek(shareTick(Number(e.key) * 10)) },
    { keys: ['Home', 'End'], shown: ['Home', 'End'], what: T.ends, act: e => seek(e.key === 'Home' ? first : last) },
    { keys: ['[', ']'], shown: ['[', ']'], what: T.passes, act: e => (e.key === '[' ? previousPass() : nextPass()) },
    { keys: ['f', 'F'], shown: ['f'], what: T.fullscreen, act: toggleFullscreen },
    { keys: ['?'], shown: ['?'], what: T.help, act: toggleHelp },
  ];
  for (const b of [...bindings, { shown: ['Escape'], what: T.escape }]) {
    const row = $('help-keys').insertRow(), keys = document.createElement('th'), what = row.insertCell();
    keys.scope = 'row';
    b.shown.forEach((k, i) => {
      if (i) keys.append(k === '…' || b.shown[i - 1] === '…' ? ' ' : ', ');
      if (k === '…') { keys.append('…'); return; }
      const kbd = document.createElement('kbd');
      kbd.textContent = k;
      keys.appendChild(kbd);
    });
    row.prepend(keys);
    what.textContent = b.what;
  }
  // A focused control keeps the keys it acts on itself (the scrub bar
  // its arrows, but not Shift with them).
  function ownedByControl(e) {
    const t = e.target, type = t.tagName === 'INPUT' ? t.type : '';
    if (t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || (type && type !== 'range' && type !== 'checkbox'))
      return true;
    if (type === 'range') return /^(Arrow|Home$|End$|Page)/.test(e.key) && !(e.shiftKey && /^Arrow/.test(e.key));
    if (t.tagName === 'BUTTON' || type === 'checkbox') return e.key === ' ' || e.key === 'Enter';
    return false;
  }
  document.addEventListener('keydown', e => {
    if (!fixed.keys || e.altKey || e.ctrlKey || e.metaKey || ownedByControl(e)) return;
    if (help.open && e.key !== '?') return;
    const b = bindings.find(b => b.keys.includes(e.key) && (b.shift === undefined || b.shift === e.shiftKey));
    if (!b) return;
    e.preventDefault();
    b.act(e);
  });
  playButton.addEventListener('click', toggle);
  toggleButton.addEventListener('click', toggle);
  picture.addEventListener('click', toggle);
  $('restart').addEventListener('click', () => { seek(first); play(); });
  $('previous-pass').addEventListener('click', previousPass);
  $('next-pass').addEventListener('click', nextPass);
  $('back').addEventListener('click', () => step(-frameTicks));
  $('forward').addEventListener('click', () => step(frameTicks));
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('keys').addEventListener('click', toggleHelp);
  scrub.addEventListener('input', () => seek(parseInt(scrub.value, 10)));
  speed.addEventListener('change', () => setSpeed(speedFrom(Number(speed.value))));
  // The box says whether it plays again: unticked once, ticked as many
  // times as the page says (for ever if it says once).
  loop.addEventListener('change', () => setLoop(loop.checked ? (data.plays === 1 ? 0 : data.plays) : 1));
  window.addEventListener('resize', fit);

  // ---- Preview
  // The moment under the pointer, drawn from the same pictures to start
  // from into a painter of its own. The thumb is 16 px wide (the style
  // says so in every browser): its centre runs from 8 px in to 8 px short
  // of the end, as a click's moment does.
  const preview = $('preview'), previewCanvas = $('preview-picture');
  const previewScale = Math.min(S, 160 / W, 120 / H);
  let previewPainter = null, previewSmall = null;
  function showPreview(e) {
    const r = scrub.getBoundingClientRect(), thumb = 16;
    const share = Math.max(0, Math.min(1, (e.clientX - r.left - thumb / 2) / Math.max(1, r.width - thumb)));
    const tick = clamp(first + Math.round(share * (last - first)));
    if (!previewPainter) {
      const ratio = window.devicePixelRatio || 1;
      previewPainter = new Painter();
      previewSmall = new OffscreenCanvas(W, H);
      previewCanvas.width = Math.max(1, Math.round(W * previewScale * ratio));
      previewCanvas.height = Math.max(1, Math.round(H * previewScale * ratio));
      previewCanvas.style.width = previewCanvas.width / ratio + 'px';
      previewCanvas.style.height = previewCanvas.height / ratio + 'px';
    }
    previewPainter.seek(tick);
    const d = previewPainter.takeDirty();
    if (d) previewSmall.getContext('2d').putImageData(previewPainter.image, 0, 0, d[0], d[1], d[2] - d[0], d[3] - d[1]);
    const c = previewCanvas.getContext('2d');
    c.imageSmoothingEnabled = previewScale < 1;
    c.drawImage(previewSmall, 0, 0, previewCanvas.width, previewCanvas.height);
    $('preview-time').textContent = seconds(timeOf(tick)) + ' s';
    preview.hidden = false;
    const half = preview.offsetWidth / 2;
    preview.style.left = Math.round(Math.max(-half, Math.min(r.width - half, e.clientX - r.left - half))) + 'px';
    root.dataset.preview = tick;
    root.dataset.previewMs = (performance.now() - e.timeStamp).toFixed(1);
  }
  scrub.addEventListener('pointermove', showPreview);
  scrub.addEventListener('pointerleave', () => { preview.hidden = true; });

  // ---- API
  // For the page around: events on #player and, in a frame, the same as
  // messages to the parent (to its origin only, where origin= names one);
  // these calls, also by message from the parent.
  // Seconds to the microsecond, rounded up: within the tick they name,
  // and short enough to be written back as a moment (seek(t + 's')).
  const inSeconds = ms => Math.max(0, Math.ceil(ms * 1000 - 1e-6)) / 1e6;
  const facts = () => ({ currentTime: inSeconds(Math.min(clockAt(performance.now()), duration)),
                         duration: inSeconds(duration), paused: !state.playing, speed: state.speed, loop: state.loop,
                         tick: state.tick });
  function message(type) {
    if (window.parent !== window) window.parent.postMessage(Object.assign({ risuem: type }, facts()), fixed.origin || '*');
  }
  function tell(type) {
    if (!started) return;
    if (type === 'timeupdate') lastTimeUpdate = performance.now();
    player.dispatchEvent(new CustomEvent(type, { detail: facts() }));
    message(type);
  }
  // A moment: a number is seconds of the page's clock, a text as the
  // address takes it. Whether it was one.
  function seekTo(t) {
    const m = typeof t === 'number' ? (Number.isFinite(t) && t >= 0 ? { ms: t * 1000 } : null)
      : typeof t === 'string' ? parseMoment(t) : null;
    if (m) seek(tickOf(m));
    return m !== null;
  }
  const setPaused = v => (v === true ? pause() : v === false ? play() : undefined);
  window.risuemPlayer = Object.freeze({
    play: () => play(), pause, seek: seekTo,
    get currentTime() { return facts().currentTime; },
    get duration() { return inSeconds(duration); },
    get paused() { return !state.playing; },
    set paused(v) { setPaused(v); },
    get speed() { return state.speed; },
    set speed(v) { setSpeed(speedFrom(v)); },
    get loop() { return state.loop; },
    set loop(v) { setLoop(loopFrom(v)); },
    get tick() { return state.tick; },
  });
  window.addEventListener('message', e => {
    if (window.parent === window || e.source !== window.parent || !e.data || typeof e.data !== 'object') return;
    if (fixed.origin && e.origin !== fixed.origin) return;
    const m = e.data;
    if (m.risuem === 'play') play();
    else if (m.risuem === 'pause') pause();
    else if (m.risuem === 'seek') seekTo(m.t);
    else if (m.risuem === 'get') message('state');
    else if (m.risuem === 'set') {
      if ('speed' in m) setSpeed(speedFrom(m.speed));
      if ('loop' in m) setLoop(loopFrom(m.loop));
      if ('paused' in m) setPaused(m.paused);
    }
  });

  // ---- Start
  // Where and how the page opens: as its address says; paused on the
  // finished picture for a poster or where motion is to be reduced. The
  // page around hears from it once it is ready.
  fit();
  address.follow(true);
  root.classList.toggle('bare', fixed.bare);
  root.classList.toggle('clear', data.background.length > 3 && data.background[3] === 0);
  if (!fixed.keys) {
    $('help-off').textContent = T.keysOff;
    $('help-off').hidden = false;
  }
  root.dataset.ready = '1';
  started = true;
  tell('ready');
  if (state.playing) tell('play');
})();
