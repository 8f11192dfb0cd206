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
        time: 'Время', positions: 'позиций', picture: 'Рисунок', line: 'строка', notNumber: 'не число',
        controls: 'Управление', previousPass: 'Предыдущий проход', nextPass: 'Следующий проход',
        back: 'Кадр назад', forward: 'Кадр вперёд', fullscreen: 'Во весь экран', keys: 'Клавиши', close: 'Закрыть',
        pass: 'Проход', playPause: 'Воспроизвести или приостановить', frames: 'Кадр назад или вперёд',
        tenth: 'На десятую часть назад или вперёд', ticks: 'На тик назад или вперёд (на паузе)',
        share: 'На 0–90% длины', ends: 'В начало или в конец', passes: 'К началу предыдущего или следующего прохода',
        help: 'Этот список', escape: 'Закрыть этот список' }
    : { play: 'Play', pause: 'Pause', restart: 'Restart', loop: 'Loop', speed: 'Speed',
        time: 'Time', positions: 'positions', picture: 'Drawing', line: 'line', notNumber: 'not a number',
        controls: 'Controls', previousPass: 'Previous pass', nextPass: 'Next pass',
        back: 'Frame back', forward: 'Frame forward', fullscreen: 'Full screen', keys: 'Keys', close: 'Close',
        pass: 'Pass', playPause: 'Play or pause', frames: 'One frame back or forward',
        tenth: 'A tenth of the length back or forward', ticks: 'One tick back or forward (paused)',
        share: 'To 0–90% of the length', ends: 'To the start or the end', passes: 'To the previous or next pass start',
        help: 'This list', escape: 'Close this list' };

  // The palette as canvas pixels (little-endian RGBA); a colour without
  // its alpha is opaque.
  const pixelOf = c => (((c.length > 3 ? c[3] : 255) << 24) | (c[2] << 16) | (c[1] << 8) | c[0]) >>> 0;
  const colours = data.palette.map(pixelOf);
  const background = pixelOf(data.background);

  function bytesOf(base64) {
    const text = atob(base64), bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // What each tick does, decoded when first needed, a segment at a time:
  // kind, position, mask or patch. A segment starts at the start or at a
  // picture to start from, and is read from its own start.
  const { Nothing, Dot, Shape, Clear, Patch, BadLine } = data.codes;
  const kind = new Uint8Array(last + 1), at = new Int32Array(2 * (last + 1)), what = new Int32Array(last + 1);
  const patches = [];
  const segments = data.ops.map((ops, i) => ({ from: i ? data.keyframes[i - 1].tick + 1 : 1, ops }));
  function decode(segment) {
    const bytes = bytesOf(segment.ops);
    segment.ops = null;
    let p = 0, tick = segment.from, shape = 0, x = 0, y = 0;
    const varint = () => { let v = 0, s = 0, b; do { b = bytes[p++]; v += (b & 127) * 2 ** s; s += 7; } while (b & 128); return v; };
    const signed = () => { const v = varint(); return v % 2 ? -(v + 1) / 2 : v / 2; };
    while (p < bytes.length && tick <= last) {
      const b = bytes[p++], op = b & 7;
      if (op === Nothing) {
        tick += (b >> 3) === 31 ? varint() : (b >> 3) + 1;
      } else if (op === Shape) {
        shape = varint();
      } else if (op === BadLine) {
        varint(); // a line that is no number: the tick draws nothing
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

  // Pictures to start from: those the renderer wrote, and those seen
  // since, a few at most, so that any moment is near one.
  const kept = new Map([[0, null]]);
  for (const k of data.keyframes) kept.set(k.tick, k.runs);
  const budget = Math.max(2, Math.floor(64e6 / (4 * W * H)));
  const every = Math.max(2048, Math.ceil(last / budget));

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
        const bytes = bytesOf(runs);
        for (let p = 0, k = 0; p < bytes.length;) {
          let b = bytes[p++], v = b & 127;
          for (let s = 7; b & 128; s += 7) { b = bytes[p++]; v = s < 28 ? v | (b & 127) << s : v + (b & 127) * 2 ** s; }
          const n = v < 0x80000000 ? v >>> 2 : Math.floor(v / 4);
          fill(pixels, colours[v & 3], k, k + n);
          k += n;
        }
      } else {
        pixels.set(runs);
      }
      this.now = tick;
      this.touch(0, 0, W, H);
    }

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

  // The canvas's backing store is the picture's size in device pixels,
  // so nothing is blurred at any pixel ratio. Its size in CSS pixels must
  // be whole, or the browser resamples it: where the picture's is not, a
  // pixel or two of margin on the right and at the bottom make it so.
  // Full screen enlarges it by the most whole pixels that fit.
  const $ = id => document.getElementById(id);
  const canvas = $('picture'), stage = $('stage'), player = $('player');
  const context = canvas.getContext('2d');
  const main = new Painter();
  let zoom = S, small = null;
  function whole(device, ratio) {
    for (let pad = 0; pad < 8; ++pad)
      if (Math.abs((device + pad) / ratio - Math.round((device + pad) / ratio)) < 1e-6) return device + pad;
    return device;
  }
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    zoom = S;
    if (document.fullscreenElement === stage)
      zoom *= Math.max(1, Math.floor(Math.min(innerWidth * ratio / (W * S), innerHeight * ratio / (H * S))));
    const width = whole(W * zoom, ratio), height = whole(H * zoom, ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      main.touch(0, 0, W, H);
      present();
    }
    canvas.style.width = (width / ratio) + 'px';
    canvas.style.height = (height / ratio) + 'px';
  }
  function present() {
    const d = main.takeDirty();
    if (!d) return;
    const [x0, y0, x1, y1] = d;
    if (zoom === 1) {
      context.putImageData(main.image, 0, 0, x0, y0, x1 - x0, y1 - y0);
      return;
    }
    if (!small) small = new OffscreenCanvas(W, H);
    small.getContext('2d').putImageData(main.image, 0, 0, x0, y0, x1 - x0, y1 - y0);
    context.imageSmoothingEnabled = false;
    context.drawImage(small, x0, y0, x1 - x0, y1 - y0, x0 * zoom, y0 * zoom, (x1 - x0) * zoom, (y1 - y0) * zoom);
  }

  // The page's clock: milliseconds of the animation, the shown ticks
  // first, then the hold on the finished picture.
  const length = Math.max(0, data.to - first);
  const duration = length * 10 / data.speedup, hold = data.holdEnd;
  const clamp = t => Math.max(first, Math.min(last, t));
  const timeOf = t => (t >= last ? duration : (t - first) * 10 / data.speedup);
  const tickAt = ms => (ms >= duration ? last : clamp(first + Math.floor(ms * data.speedup / 10 + 1e-9)));
  const seconds = ms => (ms / 1000).toFixed(2);

  // Moments as people write them: ticks, seconds at the window's pace
  // (2.5s, 1:23, 1:02:03.5), a share of the whole (100% is the end).
  function moment(text) {
    text = String(text).trim();
    let m = /^\d+(?:\.\d+)?(?:e\d+)?$/i.exec(text);
    if (m) return Math.floor(Number(text));
    if ((m = /^(\d+(?:\.\d+)?)s$/.exec(text))) return Math.round(Number(m[1]) * 100);
    if ((m = /^(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)$/.exec(text)))
      return Math.round((Number(m[1] || 0) * 3600 + Number(m[2]) * 60 + Number(m[3])) * 100);
    if ((m = /^(\d+(?:\.\d+)?)%$/.exec(text))) {
      const share = Number(m[1]);
      return share >= 100 ? last : Math.round(share / 100 * data.ticks);
    }
    return null;
  }
  function fragment() {
    const params = new Map();
    for (const part of location.hash.replace(/^#/, '').split('&')) {
      if (!part) continue;
      const eq = part.indexOf('=');
      const decode = s => { try { return decodeURIComponent(s.replace(/\+/g, ' ')); } catch (e) { return s; } };
      params.set(decode(eq < 0 ? part : part.slice(0, eq)), eq < 0 ? '' : decode(part.slice(eq + 1)));
    }
    return params;
  }
  const speeds = [0.25, 0.5, 1, 2, 4, 8, 16];
  const speedFrom = text => {
    const v = Number(text);
    return text !== '' && Number.isFinite(v) ? Math.max(0.25, Math.min(16, v)) : null;
  };

  // Pass starts: the tick that ends a pass is the picture the next one
  // starts from.
  const passStart = k => (k === 0 ? 0 : data.passes.first + (k - 1) * data.passes.later);
  const passAt = t => (!data.passes.first || t < data.passes.first ? 0
    : !data.passes.later ? 1 : 1 + Math.floor((t - data.passes.first) / data.passes.later));
  const hasPass = k => k === 0 || (data.passes.first > 0 && (k === 1 || data.passes.later > 0));

  // Controls.
  const playButton = $('play'), scrub = $('scrub'), time = $('time'), speed = $('speed'), loop = $('loop');
  const help = $('help');
  document.title = data.title;
  document.documentElement.lang = russian ? 'ru' : 'en';
  $('details').textContent = '— ' + data.positions + ' ' + T.positions + ', ' + seconds(duration) + ' s' +
    (data.badLines.length ? '; ' + data.badLines.map(n => T.line + ' ' + n).join(', ') + ': ' + T.notNumber : '');
  canvas.setAttribute('aria-label', T.picture + ': ' + data.title);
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
  $('loop-label').textContent = T.loop;
  $('speed-label').textContent = T.speed;
  scrub.setAttribute('aria-label', T.time);
  scrub.min = first; scrub.max = last;
  function addSpeed(v) {
    if (speed.querySelector(`option[value="${v}"]`)) return;
    const o = document.createElement('option');
    o.value = v; o.textContent = v + '×';
    const after = [...speed.options].find(x => Number(x.value) > v);
    speed.insertBefore(o, after || null);
  }
  speeds.forEach(addSpeed);
  speed.value = '1';

  // Every pass start is a mark on the scrub bar, named by its number (as
  // long as they are few enough to tell apart).
  for (let k = passAt(first), n = 0; hasPass(k) && passStart(k) <= last && n < 200; ++k, ++n) {
    if (passStart(k) < first) continue;
    const o = document.createElement('option');
    o.value = passStart(k);
    o.label = T.pass + ' ' + (k + 1);
    $('passes').appendChild(o);
  }

  // The state, and what it tells: the time, the address, the page around.
  let playing = false, position = 0, clockStart = 0, positionStart = 0, playsDone = 0, rate = 1;
  let looping = data.plays === 0, lastWrite = -Infinity, lastTimeUpdate = -Infinity;
  const bare = fragment().has('bare');
  if (bare) document.documentElement.classList.add('bare');
  const currentTime = () => Math.min(position, duration) / 1000;
  function emit(type) {
    const detail = { currentTime: currentTime(), duration: duration / 1000 };
    player.dispatchEvent(new CustomEvent(type, { detail }));
    if (window.parent !== window) window.parent.postMessage(Object.assign({ risuem: type }, detail), '*');
  }
  function timeUpdate(stamp) {
    if (stamp - lastTimeUpdate < 250) return;
    lastTimeUpdate = stamp;
    emit('timeupdate');
  }
  // The address names the moment shown, and how it is played, so that a
  // copy opens the same. Browsers refuse more than 200 changes of it in
  // 10 s, so while playing it is rewritten every 100 ms, and at once when
  // the page loses the focus (to the address bar, say).
  function remember(stamp) {
    lastWrite = stamp === undefined ? performance.now() : stamp;
    const parts = ['t=' + main.now];
    if (rate !== 1) parts.push('speed=' + rate);
    if (looping !== (data.plays === 0)) parts.push('loop=' + (looping ? 1 : 0));
    if (!playing) parts.push('paused');
    if (bare) parts.push('bare');
    try {
      history.replaceState(null, '', '#' + parts.join('&'));
    } catch (e) { // a sandboxed frame may not have its address rewritten: it plays on
    }
  }
  function show(tick) {
    main.seek(tick);
    present();
    const now = main.now;
    scrub.value = now;
    time.textContent = seconds(Math.min(position, duration)) + ' / ' + seconds(duration) + ' s';
    scrub.setAttribute('aria-valuetext', time.textContent);
    document.documentElement.dataset.tick = now;
  }
  function frame(stamp) {
    if (!playing) return;
    let ms = positionStart + Math.max(0, stamp - clockStart) * rate;
    if (ms >= duration + hold) {
      ++playsDone;
      if (!looping && playsDone >= Math.max(1, data.plays)) {
        position = duration;
        show(last);
        pause();
        emit('ended');
        return;
      }
      positionStart = ms = 0;
      clockStart = stamp;
    }
    position = ms;
    show(tickAt(ms));
    if (stamp - lastWrite >= 100) remember(stamp);
    timeUpdate(stamp);
    requestAnimationFrame(frame);
  }
  function restartClock() {
    positionStart = position;
    clockStart = performance.now();
  }
  // Play from where the picture is; from the start once played to the
  // end, unless asked to go on from there.
  function play(fromHere) {
    if (playing) return;
    if (position >= duration && fromHere !== true) {
      position = 0;
      playsDone = 0;
      show(first);
    }
    playing = true;
    restartClock();
    playButton.textContent = T.pause;
    document.documentElement.dataset.playing = '1';
    remember();
    emit('play');
    requestAnimationFrame(frame);
  }
  function stop() {
    playing = false;
    playButton.textContent = T.play;
    document.documentElement.dataset.playing = '0';
    remember();
  }
  function pause() {
    if (!playing) return;
    stop();
    emit('pause');
  }
  function jump(tick) {
    position = timeOf(clamp(tick));
    show(clamp(tick));
    if (playing) restartClock();
    remember();
    emit('seeked');
    timeUpdate(performance.now());
  }
  function step(ticks) {
    pause();
    jump(main.now + ticks);
  }
  function setRate(v) {
    rate = v;
    addSpeed(v);
    speed.value = String(v);
    if (playing) restartClock();
    remember();
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  function toggleHelp() {
    if (help.open) help.close();
    else help.showModal();
  }
  const frameTicks = Math.max(1, Math.round(data.frameMs / 10 * data.speedup));
  const tenth = Math.max(1, Math.round(length / 10));
  const previousPass = () => jump(main.now <= first ? first : Math.max(first, passStart(passAt(main.now - 1))));
  const nextPass = () => {
    const k = passAt(main.now) + 1;
    jump(hasPass(k) ? Math.min(last, passStart(k)) : last);
  };

  // Every key, as the help lists it.
  const bindings = [
    { keys: [' ', 'k', 'K'], shown: ['Space', 'k'], what: T.playPause, act: () => (playing ? pause() : play()) },
    { keys: ['ArrowLeft', 'ArrowRight'], shift: false, shown: ['←', '→'], what: T.frames,
      act: e => step(e.key === 'ArrowLeft' ? -frameTicks : frameTicks) },
    { keys: ['ArrowLeft', 'ArrowRight'], shift: true, shown: ['Shift+←', 'Shift+→'], what: T.tenth,
      act: e => jump(main.now + (e.key === 'ArrowLeft' ? -tenth : tenth)) },
    { keys: [',', '.'], shown: [',', '.'], what: T.ticks, act: e => step(e.key === ',' ? -1 : 1) },
    { keys: '0123456789'.split(''), shown: ['0', '…', '9'], what: T.share,
      act: e => jump(first + Math.round(Number(e.key) / 10 * length)) },
    { keys: ['Home', 'End'], shown: ['Home', 'End'], what: T.ends, act: e => jump(e.key === 'Home' ? first : last) },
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
  // A focused control keeps the keys it acts on itself.
  function ownedByControl(e) {
    const t = e.target, type = t.tagName === 'INPUT' ? t.type : '';
    if (t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || (type && type !== 'range' && type !== 'checkbox'))
      return true;
    if (type === 'range') return /^(Arrow|Home$|End$|Page)/.test(e.key);
    if (t.tagName === 'BUTTON' || type === 'checkbox') return e.key === ' ' || e.key === 'Enter';
    return false;
  }
  document.addEventListener('keydown', e => {
    if (e.altKey || e.ctrlKey || e.metaKey || ownedByControl(e)) return;
    if (help.open && e.key !== '?') return;
    const b = bindings.find(b => b.keys.includes(e.key) && (b.shift === undefined || b.shift === e.shiftKey));
    if (!b) return;
    e.preventDefault();
    b.act(e);
  });
  playButton.addEventListener('click', () => (playing ? pause() : play()));
  $('restart').addEventListener('click', () => { jump(first); play(); });
  $('previous-pass').addEventListener('click', previousPass);
  $('next-pass').addEventListener('click', nextPass);
  $('back').addEventListener('click', () => step(-frameTicks));
  $('forward').addEventListener('click', () => step(frameTicks));
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('keys').addEventListener('click', toggleHelp);
  scrub.addEventListener('input', () => jump(parseInt(scrub.value, 10)));
  speed.addEventListener('change', () => setRate(Number(speed.value)));
  loop.addEventListener('change', () => { looping = loop.checked; remember(); });
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  window.addEventListener('blur', () => playing && remember());
  document.addEventListener('visibilitychange', () => playing && remember());

  // The preview over the scrub bar: the moment under the pointer, drawn
  // from the same pictures to start from into a painter of its own.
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
    preview.style.left = Math.max(-half, Math.min(r.width - half, e.clientX - r.left - half)) + 'px';
    document.documentElement.dataset.preview = tick;
    document.documentElement.dataset.previewMs = (performance.now() - e.timeStamp).toFixed(1);
  }
  scrub.addEventListener('pointermove', showPreview);
  scrub.addEventListener('pointerleave', () => { preview.hidden = true; });

  // For the page around: events on #player and as messages to the
  // parent, and these calls, also by message from the parent.
  function seekTo(t) {
    const tick = typeof t === 'number' ? Math.floor(t) : moment(t);
    if (tick !== null && Number.isFinite(tick)) jump(tick);
  }
  window.risuemPlayer = Object.freeze({
    play: () => play(), pause, seek: seekTo,
    get currentTime() { return currentTime(); },
    get duration() { return duration / 1000; },
    get paused() { return !playing; },
    get tick() { return main.now; },
  });
  window.addEventListener('message', e => {
    if (window.parent === window || e.source !== window.parent || !e.data || typeof e.data !== 'object') return;
    const m = e.data;
    if (m.risuem === 'play') play();
    else if (m.risuem === 'pause') pause();
    else if (m.risuem === 'seek') seekTo(m.t);
  });

  // Where and how the page opens: as its address says; paused on the
  // finished picture for a poster or where motion is to be reduced.
  function follow(params, opening) {
    const reduced = window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches;
    const r = speedFrom(params.get('speed') || '');
    if (r !== null) setRate(r);
    if (params.get('loop') === '0' || params.get('loop') === '1') looping = params.get('loop') === '1';
    loop.checked = looping;
    const t = params.has('t') ? moment(params.get('t')) : null;
    const still = params.has('paused') || reduced || (opening && t === null && data.poster);
    if (playing && still) pause();
    jump(t !== null ? t : opening && (data.poster || reduced) ? last : opening ? first : main.now);
    if (!still) play(true);
    else remember();
  }
  fit();
  document.documentElement.dataset.playing = '0';
  playButton.textContent = T.play;
  follow(fragment(), true);
  window.addEventListener('hashchange', () => follow(fragment(), false));
  document.documentElement.dataset.ready = '1';
})();
