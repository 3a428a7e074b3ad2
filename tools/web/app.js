// The page of `hemiview serve`. Where the browser has WebGL2 (and the lens
// is one the browser draws) the page dewarps the fisheye frames itself with
// hemiview-gl.js, from the camera's description (/camera) and the input
// frames (/fisheye.png for a still image, the /fisheye stream of JPEG frames
// otherwise): every page steers its own view, and the server only sends it
// the input. Without WebGL2 the server renders the frames (/stream), and the
// page turns its controls into control requests. Either way drags, the
// wheel, the arrow keys, clicks on the overview and the layout buttons steer
// in the camera layer's terms (a view's or quad's pan, tilt and fov; a
// panorama's start, the azimuth of its left edge), and the overview shows
// the outline of what the view shows.
import { Dewarper, webgl2Available } from "/hemiview-gl.js";

{
  // What the page shows now; tests and scripts read it.
  const state = (window.hemiview = {
    pan: 0,
    tilt: -45,
    fov: 90,
    layout: "view",
    start: null,     // a panorama's start (null for views and quads)
    frames: 0,       // view frames drawn
    overviews: 0,    // overview frames drawn
    version: 0,      // the state version the page asked for last
    shownVersion: 0, // the state version of the frame on screen
    latencyMs: null, // the last view change: from asking to its frame on screen
    latencies: [],
    connected: false,
    renderer: null,  // "webgl" (dewarped in the page) or "server" (rendered by the server)
    inputs: 0,       // fisheye frames taken in (webgl)
    steer: null,     // steer({layout, pan, tilt, fov, start}): as the controls steer (scripts, tests)
    pointAt: null,   // pointAt(x, y): as a click on input pixel (x, y) of the overview (webgl: its steering)
    outlines: null,  // outlines(): the tiles' outlines on the fisheye frame, in input pixels
  });

  const view = document.getElementById("view");
  const overview = document.getElementById("overview");
  const overviewContext = overview.getContext("2d");
  const readout = document.getElementById("readout");
  const statusLine = document.getElementById("status");
  const buttons = Array.from(document.querySelectorAll("#layouts button"));

  const kMinFov = 10;
  const kMaxFov = 150;
  const kKeyStep = 5;
  const kColours = ["#ff40ff", "#00e5ff", "#76ff03", "#ff9100"];

  const wrap360 = (a) => ((a % 360) + 360) % 360;
  const isPanorama = (layout) => layout === "panorama" || layout === "double-panorama";
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const say = (text) => { statusLine.textContent = text; };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The renderer in use: webgl or server (below), each with
  //   steered()        the state's angles changed: show them
  //   layout(name)     show a layout with its own values
  //   point(x, y)      look at what input pixel (x, y) sees
  //   degreesPerPixel  azimuth one output pixel spans
  //   overviewSize     {width, height, factor} of the overview
  //   outlines()       the tiles' outlines in input pixels
  let renderer = null;
  let overviewImage = null; // the last overview frame (an ImageBitmap)
  let changeAsked = null;   // {version, at}: the change whose frame is awaited

  function showButtons() {
    buttons.forEach((b) => b.classList.toggle("active", b.dataset.layout === state.layout));
    buttons.forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.layout === state.layout)));
  }

  function showSource(input, lens, mount) {
    document.getElementById("source").textContent =
      `${input.source} ${input.width}\u00d7${input.height}` +
      (input.rate > 0 ? ` at ${input.rate.toFixed(3).replace(/\.?0+$/, "")} fps` : "") +
      `, ${lens} lens, ${mount} mount` + (state.renderer === "webgl" ? ", dewarped in this page" : "");
  }

  function takeAngles(values, layout) {
    state.layout = layout;
    if (isPanorama(layout)) {
      state.start = values.start;
    } else {
      state.pan = values.pan;
      state.tilt = values.tilt;
      state.fov = values.fov;
      state.start = null;
    }
  }

  // A frame on screen that shows the state of version.
  function shown(version) {
    state.frames += 1;
    state.shownVersion = Math.max(state.shownVersion, version);
    if (changeAsked && version >= changeAsked.version) {
      state.latencyMs = performance.now() - changeAsked.at;
      state.latencies.push(state.latencyMs);
      if (state.latencies.length > 100) state.latencies.shift();
      changeAsked = null;
    }
    shownTimes.push(performance.now());
    showReadout();
  }

  // A turn by dAzimuth degrees (a view's or quad's pan, a panorama's start),
  // a tilt by dTilt, a field of view times zoom (views only).
  function change(dAzimuth, dTilt, zoom) {
    if (!renderer) return;
    if (isPanorama(state.layout)) {
      if (dAzimuth === 0 || state.start === null) return;
      state.start = wrap360(state.start + dAzimuth);
    } else {
      state.pan = wrap360(state.pan + dAzimuth);
      state.tilt = clamp(state.tilt + dTilt, -90, 90);
      if (zoom !== 1) state.fov = clamp(state.fov * zoom, kMinFov, kMaxFov);
    }
    showReadout();
    renderer.steered();
  }

  state.steer = (values) => {
    if (!renderer) throw new Error("not connected yet");
    if (values.layout && values.layout !== state.layout) renderer.layout(values.layout);
    const rest = { ...values };
    delete rest.layout;
    if (Object.keys(rest).length === 0) return;
    for (const key of ["pan", "tilt", "fov", "start"]) if (rest[key] !== undefined) state[key] = Number(rest[key]);
    renderer.steered();
  };

  state.pointAt = (x, y) => renderer && renderer.point(x, y);
  state.outlines = () => (renderer ? renderer.outlines() : []);

  // ---- dragging, the wheel, the keys, the buttons ----

  // Degrees per CSS pixel of the view as shown.
  function degreesPerCssPixel() {
    const perPixel = renderer ? renderer.degreesPerPixel() : state.fov / view.width;
    const onScreen = view.getBoundingClientRect().width || view.width;
    return perPixel * (view.width / onScreen);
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
    if (renderer) renderer.layout(button.dataset.layout);
  }));

  // ---- the overview ----

  // Input pixel coordinates (pixel centres at whole numbers) of a point on
  // the overview as shown, and back to the overview canvas.
  function overviewToInput(clientX, clientY) {
    const box = overview.getBoundingClientRect();
    const f = renderer.overviewSize.factor;
    return [((clientX - box.left) / box.width) * overview.width * f - 0.5,
            ((clientY - box.top) / box.height) * overview.height * f - 0.5];
  }
  const inputToOverview = (x, y) => [(x + 0.5) / renderer.overviewSize.factor, (y + 0.5) / renderer.overviewSize.factor];

  overview.addEventListener("click", (e) => {
    if (!renderer) return;
    const [x, y] = overviewToInput(e.clientX, e.clientY);
    renderer.point(x, y);
  });

  function drawOverview() {
    if (!renderer) return;
    const { width, height } = renderer.overviewSize;
    if (overview.width !== width || overview.height !== height) {
      overview.width = width;
      overview.height = height;
    }
    if (overviewImage) {
      overviewContext.drawImage(overviewImage, 0, 0, width, height);
    } else {
      overviewContext.fillStyle = "#000";
      overviewContext.fillRect(0, 0, width, height);
    }
    // About two CSS pixels wide, whatever the overview's scale on screen.
    const k = width / (overview.getBoundingClientRect().width || width);
    overviewContext.lineWidth = 2 * k;
    overviewContext.lineJoin = "round";
    renderer.outlines().forEach((lines, tile) => {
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

  // ---- multipart streams ----

  const kHeadEnd = [13, 10, 13, 10];
  function findHeadEnd(bytes) {
    outer: for (let i = 0; i + 3 < bytes.length; i++) {
      for (let j = 0; j < 4; j++) if (bytes[i + j] !== kHeadEnd[j]) continue outer;
      return i;
    }
    return -1;
  }

  // Splits a multipart stream into parts (a boundary line, headers with the
  // JPEG's Content-Length, the JPEG, a line end) and hands each to onPart
  // with its headers.
  async function readStream(response, onPart) {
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
        const jpeg = buffer.slice(start, start + length);
        buffer = buffer.slice(start + length + 2);
        onPart(headers, jpeg);
      }
      if (buffer.length > 64 * 1024 * 1024) throw new Error("the stream is out of step");
    }
  }

  // Decodes one JPEG of a kind at a time; a newer one that comes while one
  // is decoded replaces any that waited, so nothing piles up.
  function decoder(use) {
    const d = { busy: false, next: null };
    const run = (jpeg, tag) => {
      if (d.busy) {
        d.next = [jpeg, tag];
        return;
      }
      d.busy = true;
      createImageBitmap(new Blob([jpeg], { type: "image/jpeg" }),
                        { colorSpaceConversion: "none", premultiplyAlpha: "none" })
        .then((image) => use(image, tag))
        .catch(() => {})
        .finally(() => {
          d.busy = false;
          if (d.next) {
            const [j, t] = d.next;
            d.next = null;
            run(j, t);
          }
        });
    };
    return run;
  }

  // ---- dewarped in the page ----

  async function runWebgl(camera) {
    state.renderer = "webgl";
    state.version = 1;
    const dewarper = new Dewarper(view, camera);
    let frame = null;  // the fisheye frame shown (an ImageBitmap)
    let pending = false;
    // One render per animation frame, of the newest state and input.
    const draw = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        if (!frame) return;
        const version = state.version;
        dewarper.render();
        shown(version);
      });
    };
    const values = () => (isPanorama(state.layout) ? { start: state.start }
                                                   : { pan: state.pan, tilt: state.tilt, fov: state.fov });
    const asked = () => {
      state.version += 1;
      changeAsked = { version: state.version, at: performance.now() };
    };
    renderer = {
      steered() {
        takeAngles(dewarper.setView(values()), state.layout);
        asked();
        draw();
        drawOverview();
      },
      layout(name) {
        takeAngles(dewarper.setLayout(name), name);
        showButtons();
        asked();
        draw();
        drawOverview();
        showReadout();
      },
      point(x, y) {
        const values = dewarper.pointAt(x, y);
        if (!values) return say("the point is outside the fisheye circle");
        say("");
        takeAngles(values, state.layout);
        asked();
        draw();
        drawOverview();
        return values;
      },
      degreesPerPixel: () => dewarper.degreesPerPixel(),
      overviewSize: camera.overview,
      outlines: () => dewarper.outlines(),
    };
    takeAngles(dewarper.steering, dewarper.layout);
    showButtons();
    showSource(camera.input, camera.lens.model, camera.mount);
    showReadout();
    const take = (image) => {
      dewarper.setSource(image);
      if (frame && frame !== overviewImage) frame.close();
      if (overviewImage) overviewImage.close();
      frame = image;
      overviewImage = image;
      state.inputs += 1;
      state.overviews += 1;
      draw();
      drawOverview();
    };
    const wait = (ms) => sleep(ms);
    if (camera.frames === "/fisheye.png") {
      for (;;) {
        try {
          const response = await fetch(camera.frames, { cache: "no-store" });
          if (!response.ok) throw new Error((await response.text()).trim());
          take(await createImageBitmap(await response.blob(), { colorSpaceConversion: "none", premultiplyAlpha: "none" }));
          state.connected = true;
          say("");
          return;
        } catch (e) {
          say(`no fisheye frame from the server (${e.message}); retrying`);
          await wait(1000);
        }
      }
    }
    const decode = decoder((image) => take(image));
    for (;;) {
      try {
        const response = await fetch(camera.frames, { cache: "no-store" });
        if (!response.ok) {
          say(`the server says: ${(await response.text()).trim()} (${response.status})`);
          await wait(3000);
          continue;
        }
        state.connected = true;
        say("");
        await readStream(response, (headers, jpeg) => decode(jpeg));
        say("the stream ended; reconnecting");
      } catch (e) {
        say(`no connection to the server (${e.message}); retrying`);
      }
      state.connected = false;
      await wait(1000);
    }
  }

  // ---- rendered by the server ----

  async function runServer() {
    state.renderer = "server";
    const viewContext = view.getContext("2d");
    let server = null;  // the last state the server sent

    function adopt(answer, angles) {
      server = answer;
      if (angles) takeAngles(answer, answer.layout);
      showButtons();
      showSource(answer.input, answer.lens, answer.mount);
      drawOverview();
      showReadout();
    }

    function asked(answer, at) {
      state.version = answer.version;
      if (answer.version > state.shownVersion) changeAsked = { version: answer.version, at };
    }

    // Control requests go one at a time; changes made while one is on its
    // way go together in the next one. A layout button asks for the layout
    // alone, and the page takes that layout's values from the answer.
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

    renderer = {
      steered: () => sendControl(),
      layout(name) {
        state.layout = name;
        layoutAsked = true;
        showButtons();
        sendControl();
      },
      point(x, y) {
        const at = performance.now();
        fetch(`/point?x=${x.toFixed(2)}&y=${y.toFixed(2)}`, { cache: "no-store" })
          .then((r) => (r.ok ? r.json() : r.text().then((t) => Promise.reject(new Error(t)))))
          .then((answer) => {
            asked(answer, at);
            adopt(answer, true);
            say("");
          })
          .catch((err) => say(err.message));
      },
      degreesPerPixel: () => (server ? server.degreesPerPixel : state.fov / view.width),
      get overviewSize() { return server.overview; },
      outlines: () => (server ? server.footprint : []),
    };

    const decodeView = decoder((image, version) => {
      if (view.width !== image.width || view.height !== image.height) {
        view.width = image.width;
        view.height = image.height;
      }
      viewContext.drawImage(image, 0, 0);
      image.close();
      shown(version);
    });
    const decodeOverview = decoder((image) => {
      if (overviewImage) overviewImage.close();
      overviewImage = image;
      state.overviews += 1;
      drawOverview();
    });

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
        await readStream(response, (headers, jpeg) => {
          if (headers["x-kind"] === "overview") decodeOverview(jpeg);
          else decodeView(jpeg, Number(headers["x-state"]) || 0);
        });
        say("the stream ended; reconnecting");
      } catch (e) {
        say(`no connection to the server (${e.message}); retrying`);
      }
      state.connected = false;
      await sleep(1000);
    }
  }

  // WebGL2 where the browser has it and the camera is one it draws; the
  // server's frames otherwise.
  async function run() {
    for (;;) {
      let camera;
      try {
        const response = await fetch("/camera", { cache: "no-store" });
        if (!response.ok) throw new Error((await response.text()).trim());
        camera = await response.json();
      } catch (e) {
        say(`no connection to the server (${e.message}); retrying`);
        await sleep(1000);
        continue;
      }
      if (camera.webgl === true && webgl2Available()) {
        // The shader built once on a canvas of its own first: a canvas keeps
        // the first kind of context it gives, and the view's must be free for
        // the server's frames if this browser cannot build it.
        let built = false;
        try {
          const probe = new Dewarper(document.createElement("canvas"), camera);
          const lose = probe.gl.getExtension("WEBGL_lose_context");
          probe.destroy();
          if (lose) lose.loseContext();
          built = true;
        } catch (e) {
          console.warn(`hemiview: rendering on the server: ${e.message}`);
        }
        if (built) return runWebgl(camera);
      }
      return runServer();
    }
  }

  run();
}
