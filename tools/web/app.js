// The page of `hemiview serve`. The server renders every frame; the page
// shows them, turns drags, the wheel, the arrow keys, clicks on the overview
// and the layout buttons into control requests in the camera layer's terms
// (a view's or quad's pan, tilt and fov; a panorama's start, the azimuth of
// its left edge), and draws on the overview the outline of what the view
// shows, as the server computes it.
"use strict";

(() => {
  // What the page shows now; tests and scripts read it.
  const state = (window.hemiview = {
    pan: 0,
    tilt: -45,
    fov: 90,
    layout: "view",
    start: null,     // a panorama's start (null for views and quads)
    frames: 0,       // view frames drawn
    overviews: 0,    // overview frames drawn
    version: 0,      // the server's state version the page asked for last
    shownVersion: 0, // the state version of the frame on screen
    latencyMs: null, // the last view change: from asking to its frame on screen
    latencies: [],
    connected: false,
  });

  const view = document.getElementById("view");
  const overview = document.getElementById("overview");
  const viewContext = view.getContext("2d");
  const overviewContext = overview.getContext("2d");
  const readout = document.getElementById("readout");
  const statusLine = document.getElementById("status");
  const buttons = Array.from(document.querySelectorAll("#layouts button"));

  const kMinFov = 10;
  const kMaxFov = 150;
  const kKeyStep = 5;
  const kColours = ["#ff40ff", "#00e5ff", "#76ff03", "#ff9100"];

  let server = null;        // the last state the server sent
  let overviewImage = null; // the last overview frame (an ImageBitmap)
  let changeAsked = null;   // {version, at}: the change whose frame is awaited

  const wrap360 = (a) => ((a % 360) + 360) % 360;
  const isPanorama = (layout) => layout === "panorama" || layout === "double-panorama";
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const say = (text) => { statusLine.textContent = text; };

  function adopt(answer, angles) {
    server = answer;
    if (angles) {
      state.pan = answer.pan;
      state.tilt = answer.tilt;
      state.fov = answer.fov;
      state.layout = answer.layout;
      state.start = isPanorama(answer.layout) ? answer.start : null;
    }
    buttons.forEach((b) => b.classList.toggle("active", b.dataset.layout === state.layout));
    buttons.forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.layout === state.layout)));
    document.getElementById("source").textContent =
      `${answer.input.source} ${answer.input.width}\u00d7${answer.input.height}` +
      (answer.input.rate > 0 ? ` at ${answer.input.rate.toFixed(3).replace(/\.?0+$/, "")} fps` : "") +
      `, ${answer.lens} lens, ${answer.mount} mount`;
    drawOverview();
    showReadout();
  }

  function asked(answer, at) {
    state.version = answer.version;
    if (answer.version > state.shownVersion) changeAsked = { version: answer.version, at };
  }

  // Control requests go one at a time; changes made while one is on its way
  // go together in the next one.
  // A layout button asks for the layout alone, and the page takes that
  // layout's values from the answer.
  let inFlight = false;
  let dirty = false;
  let layoutAsked = false;
  function controlQuery(layoutOnly) {
    const layout = `layout=${state.layout}`;
    if (layoutOnly) return layout;
    if (isPanorama(state.layout)) return state.start === null ? layout : `${layout}&start=${state.start.toFixed(4)}`;
    return `${layout}&pan=${state.pan.toFixed(4)}&tilt=${state.tilt.toFixed(4)}&fov=${state.fov.toFixed(4)}`;
  }
  function sendControl() {
    if (inFlight) {
      dirty = true;
      return;
    }
    inFlight = true;
    dirty = false;
    const layoutOnly = layoutAsked;
    layoutAsked = false;
    const at = performance.now();
    fetch(`/control?${controlQuery(layoutOnly)}`, { cache: "no-store" })
      .then((r) => (r.ok ? r.json() : r.text().then((t) => Promise.reject(new Error(t)))))
      .then((answer) => {
        asked(answer, at);
        adopt(answer, layoutOnly);
      })
      .catch((e) => say(`control: ${e.message}`))
      .finally(() => {
        inFlight = false;
        if (dirty) sendControl();
      });
  }

  // A turn by dAzimuth degrees (a view's or quad's pan, a panorama's start),
  // a tilt by dTilt, a field of view times zoom (views only).
  function change(dAzimuth, dTilt, zoom) {
    if (isPanorama(state.layout)) {
      if (dAzimuth === 0 || state.start === null) return;
      state.start = wrap360(state.start + dAzimuth);
    } else {
      state.pan = wrap360(state.pan + dAzimuth);
      state.tilt = clamp(state.tilt + dTilt, -90, 90);
      if (zoom !== 1) state.fov = clamp(state.fov * zoom, kMinFov, kMaxFov);
    }
    showReadout();
    sendControl();
  }

  // ---- dragging, the wheel, the keys ----

  // Degrees per CSS pixel of the view as shown.
  function degreesPerCssPixel() {
    const perPixel = server ? server.degreesPerPixel : state.fov / view.width;
    const shown = view.getBoundingClientRect().width || view.width;
    return perPixel * (view.width / shown);
  }

  let drag = null;
  view.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY };
    view.setPointerCapture(e.pointerId);
    view.classList.add("dragging");
    view.focus();
    e.preventDefault();
  });
  view.addEventListener("pointermove", (e) => {
    if (!drag) return;
    const k = degreesPerCssPixel();
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag = { x: e.clientX, y: e.clientY };
    if (dx === 0 && dy === 0) return;
    // The scene follows the pointer: dragging right looks further left.
    change(-dx * k, dy * k, 1);
  });
  const endDrag = () => {
    drag = null;
    view.classList.remove("dragging");
  };
  view.addEventListener("pointerup", endDrag);
  view.addEventListener("pointercancel", endDrag);

  view.addEventListener("wheel", (e) => {
    e.preventDefault();
    const steps = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaMode === 2 ? e.deltaY * 400 : e.deltaY;
    change(0, 0, Math.exp(steps * 0.0015));
  }, { passive: false });

  document.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const step = e.shiftKey ? 1 : kKeyStep;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    change(move[0], move[1], 1);
  });

  buttons.forEach((button) => button.addEventListener("click", () => {
    state.layout = button.dataset.layout;
    layoutAsked = true;
    buttons.forEach((b) => b.classList.toggle("active", b === button));
    sendControl();
  }));

  // ---- the overview ----

  // Input pixel coordinates (pixel centres at whole numbers) of a point on
  // the overview as shown, and back to the overview canvas.
  function overviewToInput(clientX, clientY) {
    const box = overview.getBoundingClientRect();
    const f = server.overview.factor;
    return [((clientX - box.left) / box.width) * overview.width * f - 0.5,
            ((clientY - box.top) / box.height) * overview.height * f - 0.5];
  }
  const inputToOverview = (x, y) => [(x + 0.5) / server.overview.factor, (y + 0.5) / server.overview.factor];

  overview.addEventListener("click", (e) => {
    if (!server) return;
    const [x, y] = overviewToInput(e.clientX, e.clientY);
    const at = performance.now();
    fetch(`/point?x=${x.toFixed(2)}&y=${y.toFixed(2)}`, { cache: "no-store" })
      .then((r) => (r.ok ? r.json() : r.text().then((t) => Promise.reject(new Error(t)))))
      .then((answer) => {
        asked(answer, at);
        adopt(answer, true);
        say("");
      })
      .catch((err) => say(err.message));
  });

  function drawOverview() {
    if (!server) return;
    const { width, height } = server.overview;
    if (overview.width !== width || overview.height !== height) {
      overview.width = width;
      overview.height = height;
    }
    if (overviewImage) {
      overviewContext.drawImage(overviewImage, 0, 0);
    } else {
      overviewContext.fillStyle = "#000";
      overviewContext.fillRect(0, 0, width, height);
    }
    // About two CSS pixels wide, whatever the overview's scale on screen.
    const scale = width / (overview.getBoundingClientRect().width || width);
    overviewContext.lineWidth = 2 * scale;
    overviewContext.lineJoin = "round";
    server.footprint.forEach((lines, tile) => {
      overviewContext.strokeStyle = kColours[tile % kColours.length];
      for (const line of lines) {
        overviewContext.beginPath();
        line.forEach(([x, y], i) => {
          const [u, v] = inputToOverview(x, y);
          if (i === 0) overviewContext.moveTo(u, v);
          else overviewContext.lineTo(u, v);
        });
        overviewContext.stroke();
      }
    });
  }

  // ---- the stream of frames ----

  let shownTimes = [];
  function showReadout() {
    const now = performance.now();
    shownTimes = shownTimes.filter((t) => now - t < 2000);
    const fps = shownTimes.length > 1 ? (shownTimes.length - 1) / ((now - shownTimes[0]) / 1000) : 0;
    const where = isPanorama(state.layout)
      ? `start ${state.start === null ? "\u2013" : state.start.toFixed(1)}\u00b0`
      : `pan ${state.pan.toFixed(1)}\u00b0  tilt ${state.tilt.toFixed(1)}\u00b0  fov ${state.fov.toFixed(1)}\u00b0`;
    readout.textContent = `${where}  \u00b7  ${view.width}\u00d7${view.height}  \u00b7  ${fps.toFixed(1)} fps`;
  }

  // Decodes one frame of each kind at a time; a newer frame that comes while
  // one is decoded replaces any that waited, so nothing piles up.
  const decoders = { view: { busy: false, next: null }, overview: { busy: false, next: null } };
  function decode(kind, part) {
    const d = decoders[kind];
    if (d.busy) {
      d.next = part;
      return;
    }
    d.busy = true;
    createImageBitmap(new Blob([part.jpeg], { type: "image/jpeg" }))
      .then((image) => show(kind, image, part))
      .catch(() => {})
      .finally(() => {
        d.busy = false;
        if (d.next) {
          const next = d.next;
          d.next = null;
          decode(kind, next);
        }
      });
  }

  function show(kind, image, part) {
    if (kind === "overview") {
      if (overviewImage) overviewImage.close();
      overviewImage = image;
      state.overviews += 1;
      drawOverview();
      return;
    }
    if (view.width !== image.width || view.height !== image.height) {
      view.width = image.width;
      view.height = image.height;
    }
    viewContext.drawImage(image, 0, 0);
    image.close();
    state.frames += 1;
    state.shownVersion = Math.max(state.shownVersion, part.version);
    if (changeAsked && part.version >= changeAsked.version) {
      state.latencyMs = performance.now() - changeAsked.at;
      state.latencies.push(state.latencyMs);
      if (state.latencies.length > 100) state.latencies.shift();
      changeAsked = null;
    }
    shownTimes.push(performance.now());
    showReadout();
  }

  const kHeadEnd = [13, 10, 13, 10];
  function findHeadEnd(bytes) {
    outer: for (let i = 0; i + 3 < bytes.length; i++) {
      for (let j = 0; j < 4; j++) if (bytes[i + j] !== kHeadEnd[j]) continue outer;
      return i;
    }
    return -1;
  }

  // Splits the multipart stream into parts: a boundary line, headers with
  // the JPEG's Content-Length, the JPEG, a line end.
  async function readStream(response) {
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = new Uint8Array(0);
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      const joined = new Uint8Array(buffer.length + value.length);
      joined.set(buffer);
      joined.set(value, buffer.length);
      buffer = joined;
      for (;;) {
        const headEnd = findHeadEnd(buffer);
        if (headEnd < 0) break;
        const headers = {};
        for (const line of decoder.decode(buffer.subarray(0, headEnd)).split("\r\n")) {
          const colon = line.indexOf(":");
          if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        const length = Number(headers["content-length"]);
        if (!Number.isInteger(length) || length < 0) throw new Error("bad part in the stream");
        const start = headEnd + 4;
        if (buffer.length < start + length + 2) break;
        const part = {
          jpeg: buffer.slice(start, start + length),
          version: Number(headers["x-state"]) || 0,
        };
        buffer = buffer.slice(start + length + 2);
        decode(headers["x-kind"] === "overview" ? "overview" : "view", part);
      }
      if (buffer.length > 64 * 1024 * 1024) throw new Error("the stream is out of step");
    }
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function run() {
    for (;;) {
      try {
        const answer = await fetch("/state", { cache: "no-store" }).then((r) => r.json());
        adopt(answer, true);
        state.version = answer.version;
        const response = await fetch("/stream?overview=1", { cache: "no-store" });
        if (!response.ok) {
          say(`the server says: ${(await response.text()).trim()} (${response.status})`);
          await sleep(3000);
          continue;
        }
        state.connected = true;
        say("");
        await readStream(response);
        say("the stream ended; reconnecting");
      } catch (e) {
        say(`no connection to the server (${e.message}); retrying`);
      }
      state.connected = false;
      await sleep(1000);
    }
  }

  run();
})();
