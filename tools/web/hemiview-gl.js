// hemiview-gl.js: fisheye frames dewarped in the browser with WebGL2, an ES
// module with no dependencies and no build step.
//
//   import { Dewarper } from "./hemiview-gl.js";
//   const camera = await (await fetch("/camera")).json();   // or a file of the same form
//   const dewarper = new Dewarper(canvas, camera, image);    // <img>, <video>, ImageBitmap, <canvas>
//   dewarper.setLayout("quad");
//   dewarper.setView({ pan: 30, tilt: -40, fov: 80 });
//   dewarper.render();
//
// The camera is the description `hemiview serve` gives at /camera: the
// input's size, the circle, the lens (model, fov, focal, k, and its rim angle
// as the library finds it), the mount, the orientation, the sampling, and
// per layout its output size, the steering values its tiles were resolved
// from and the tiles themselves (the library's ResolveTiles: each tile's
// place and angles). Nothing of the layout policy is decided here: steering
// moves every tile of the layout by the change of its steering values.
// What is computed here are the formulas of docs/camera.md: a tile pixel's
// ray (view or panorama), the camera's pose (mount and orientation), the
// lens's r(theta), and the library's sampling (nearest; bilinear in
// integer fixed point with weights out of 256; antialiasing of minified
// pixels by the library's rule, on the texture's mipmap levels, each pixel's
// footprint from the derivatives of its source point). The shader evaluates them per
// pixel; the same formulas in double precision serve the overlays (project,
// unproject, outlines, pointAt). The serve tests hold both to the library's
// renders.

const DEG = Math.PI / 180;

// ---- the geometry of docs/camera.md, in double precision ----

const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const scale = (a, k) => [a[0] * k, a[1] * k, a[2] * k];
const add = (...vs) => vs.reduce((s, v) => [s[0] + v[0], s[1] + v[1], s[2] + v[2]], [0, 0, 0]);
const normalize = (a) => scale(a, 1 / Math.hypot(a[0], a[1], a[2]));
const wrap360 = (a) => ((a % 360) + 360) % 360;

// 3 x 3 matrices as arrays of columns.
const mulMV = (m, v) => add(scale(m[0], v[0]), scale(m[1], v[1]), scale(m[2], v[2]));
const mulMM = (a, b) => b.map((column) => mulMV(a, column));
const transposeMV = (m, v) => [dot(m[0], v), dot(m[1], v), dot(m[2], v)];

// The mounts' ideal bases: the camera's x (image right), y (image down) and
// z (the lens axis) in world axes (east, north, up).
const MOUNTS = {
  ceiling: [[1, 0, 0], [0, -1, 0], [0, 0, -1]],
  floor: [[-1, 0, 0], [0, -1, 0], [0, 0, 1]],
  wall: [[1, 0, 0], [0, 0, -1], [0, 1, 0]],
};

// C = Rot_U(-yaw) C0 Rx(pitch) Rz(roll): the camera's axes in world axes.
function cameraBasis(mount, orientation) {
  const c0 = MOUNTS[mount];
  if (!c0) throw new Error(`unknown mount "${mount}"`);
  const o = orientation || { yaw: 0, pitch: 0, roll: 0 };
  const y = -o.yaw * DEG, p = o.pitch * DEG, r = o.roll * DEG;
  const rotU = [[Math.cos(y), Math.sin(y), 0], [-Math.sin(y), Math.cos(y), 0], [0, 0, 1]];
  const rx = [[1, 0, 0], [0, Math.cos(p), Math.sin(p)], [0, -Math.sin(p), Math.cos(p)]];
  const rz = [[Math.cos(r), Math.sin(r), 0], [-Math.sin(r), Math.cos(r), 0], [0, 0, 1]];
  return mulMM(mulMM(mulMM(rotU, c0), rx), rz);
}

// A view's forward, right and up in world axes, and its focal length in pixels.
function viewBasis(tile) {
  const p = tile.pan * DEG, t = tile.tilt * DEG;
  const forward = [Math.sin(p) * Math.cos(t), Math.cos(p) * Math.cos(t), Math.sin(t)];
  const right = [Math.cos(p), -Math.sin(p), 0];
  const up = cross(right, forward);
  const focal = tile.width / 2 / Math.tan((tile.fov * DEG) / 2);
  return { forward, right, up, focal, cu: (tile.width - 1) / 2, cv: (tile.height - 1) / 2 };
}

// A panorama's rows: elevation (or its tangent, cylindrical) = a - b (v + 0.5) / H.
function panoramaRows(tile) {
  const cylindrical = tile.projection === "cylindrical";
  const hi = tile.high * DEG, lo = tile.low * DEG;
  return cylindrical
    ? { cylindrical, a: Math.tan(hi), b: Math.tan(hi) - Math.tan(lo) }
    : { cylindrical, a: hi, b: hi - lo };
}

const LENS_KINDS = { equidistant: 0, equisolid: 1, orthographic: 2, stereographic: 3, polynomial: 4 };

// The lens as the shader and the overlays take it: r(theta) = norm * f(theta).
function lensOf(camera) {
  const lens = camera.lens;
  const kind = LENS_KINDS[lens.model];
  if (kind === undefined) throw new Error(`the ${lens.model} lens is not drawn in the browser`);
  const R = camera.circle.radius;
  const max = (lens.fov * DEG) / 2;
  const norm = [R / max, R / Math.sin(max / 2), R / Math.sin(max), R / Math.tan(max / 2), lens.focal][kind];
  // aspect: fy / fx of a calibration, the image stretched vertically about the centre.
  const aspect = lens.aspect === undefined ? 1 : lens.aspect;
  return { kind, norm, k: lens.k.slice(0, 4), rim: lens.rim, cx: camera.circle.x, cy: camera.circle.y, R, aspect };
}

function radiusOf(lens, theta) {
  switch (lens.kind) {
    case 0: return lens.norm * theta;
    case 1: return lens.norm * Math.sin(theta / 2);
    case 2: return lens.norm * Math.sin(theta);
    case 3: return lens.norm * Math.tan(theta / 2);
    default: {
      const t2 = theta * theta, k = lens.k;
      return lens.norm * theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
    }
  }
}

// The lens angle of a radius (r grows with theta up to the rim).
function thetaOf(lens, r) {
  switch (lens.kind) {
    case 0: return r / lens.norm;
    case 1: return 2 * Math.asin(Math.min(1, r / lens.norm));
    case 2: return Math.asin(Math.min(1, r / lens.norm));
    case 3: return 2 * Math.atan(r / lens.norm);
    default: {
      let lo = 0, hi = lens.rim;  // bisection: r is increasing on [0, rim]
      for (let i = 0; i < 60; i++) {
        const mid = (lo + hi) / 2;
        if (radiusOf(lens, mid) < r) lo = mid; else hi = mid;
      }
      return (lo + hi) / 2;
    }
  }
}

// ---- the shader ----

const VERTEX = `#version 300 es
void main() {
  // One triangle over the whole canvas.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const FRAGMENT = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D frame;
uniform int canvasHeight;
uniform int tileCount;
uniform ivec4 rects[4];     // x, y, width, height (y from the canvas's top)
uniform int kinds[4];       // 0 view, 1 panorama
// In the camera frame. Views: forward, right, up; panoramas: east, north, up.
uniform vec3 axisA[4];
uniform vec3 axisB[4];
uniform vec3 axisC[4];
uniform vec4 params[4];     // views: cu, cv, focal; panoramas: start, span (radians), a, b
uniform int cylindrical[4];
uniform int lensKind;       // 0 equidistant, 1 equisolid, 2 orthographic, 3 stereographic, 4 polynomial
uniform float lensNorm;
uniform vec4 lensK;
uniform float rim;
uniform vec2 center;
uniform float aspect;       // fy / fx: the image stretched vertically about the centre
uniform int bilinear;
uniform int antialias;      // 1: minified pixels average their footprints
uniform int levels;         // the texture's highest mipmap level used
out vec4 colour;

float radiusOf(float theta) {
  if (lensKind == 0) return lensNorm * theta;
  if (lensKind == 1) return lensNorm * sin(0.5 * theta);
  if (lensKind == 2) return lensNorm * sin(theta);
  if (lensKind == 3) return lensNorm * tan(0.5 * theta);
  float t2 = theta * theta;
  return lensNorm * theta * (1.0 + t2 * (lensK.x + t2 * (lensK.y + t2 * (lensK.z + t2 * lensK.w))));
}

// One axis of a bilinear tap: the first neighbour and the weight (of 256)
// of the second; at or past the last pixel's centre the edge repeats.
ivec2 bilinearAxis(float s, int size) {
  float f = floor(s);
  int i = int(f);
  int w = int((s - f) * 256.0 + 0.5);
  if (i < 0) return ivec2(0, 0);
  if (i >= size - 1) return size >= 2 ? ivec2(size - 2, 256) : ivec2(0, 0);
  return ivec2(i, w);
}

ivec4 texel(ivec2 p, int level) { return ivec4(texelFetch(frame, p, level) * 255.0 + 0.5); }

// The library's bilinear blend at s on a mipmap level, in levels 0 to 255.
ivec3 bilinearAt(vec2 s, int level) {
  ivec2 size = textureSize(frame, level);
  ivec2 bx = bilinearAxis(s.x, size.x), by = bilinearAxis(s.y, size.y);
  ivec2 p0 = ivec2(bx.x, by.x), p1 = min(p0 + 1, size - 1);
  ivec3 c00 = texel(p0, level).rgb, c10 = texel(ivec2(p1.x, p0.y), level).rgb;
  ivec3 c01 = texel(ivec2(p0.x, p1.y), level).rgb, c11 = texel(p1, level).rgb;
  ivec3 top = c00 * (256 - bx.y) + c10 * bx.y;
  ivec3 bottom = c01 * (256 - bx.y) + c11 * bx.y;
  return (top * (256 - by.y) + bottom * by.y + 32768) >> 16;
}

// Sub-samples per axis of a footprint's extent (the library's rule).
int subSamples(float extent) {
  return extent > 1.25 ? min(8, int(ceil(extent - 0.25))) : 1;
}

// The tile pixel's source point in input pixels and its tile; false without one.
bool sourcePoint(out vec2 s, out int t) {
  s = vec2(0.0);
  ivec2 pixel = ivec2(int(gl_FragCoord.x), canvasHeight - 1 - int(gl_FragCoord.y));
  t = -1;
  for (int i = 0; i < 4; i++) {
    if (i < tileCount && pixel.x >= rects[i].x && pixel.y >= rects[i].y &&
        pixel.x < rects[i].x + rects[i].z && pixel.y < rects[i].y + rects[i].w) t = i;
  }
  if (t < 0) return false;
  float u = float(pixel.x - rects[t].x), v = float(pixel.y - rects[t].y);
  vec4 q = params[t];
  vec3 ray;
  if (kinds[t] == 0) {
    ray = axisA[t] + ((u - q.x) / q.z) * axisB[t] - ((v - q.y) / q.z) * axisC[t];
  } else {
    float a = q.x + q.y * (u + 0.5) / float(rects[t].z);
    float e = q.z - q.w * (v + 0.5) / float(rects[t].w);
    float ce = cos(e), se = sin(e);
    if (cylindrical[t] == 1) {
      ce = inversesqrt(1.0 + e * e);
      se = e * ce;
    }
    ray = sin(a) * ce * axisA[t] + cos(a) * ce * axisB[t] + se * axisC[t];
  }
  float rho = length(ray.xy);
  float theta = atan(rho, ray.z);
  if (!(theta <= rim)) return false;
  float r = radiusOf(theta);
  s = center + (rho > 0.0 ? ray.xy * (r / rho) * vec2(1.0, aspect) : vec2(0.0));
  ivec2 size = textureSize(frame, 0);
  return s.x >= -0.5 && s.x < float(size.x) - 0.5 && s.y >= -0.5 && s.y < float(size.y) - 0.5;
}

void main() {
  vec2 s;
  int t;
  bool hit = sourcePoint(s, t);
  // The footprint's axes, taken where every pixel of the quad runs alike;
  // a quad of pixels that do not all have a source in one tile has none.
  vec2 ju = dFdx(s), jv = dFdy(s);
  float whole = fwidth(hit ? float(t) : -8.0);
  colour = vec4(0.0, 0.0, 0.0, 1.0);
  if (!hit) return;
  if (bilinear == 0) {
    ivec2 n = min(ivec2(floor(s + 0.5)), textureSize(frame, 0) - 1);
    colour = vec4(vec3(texel(n, 0).rgb) / 255.0, 1.0);
    return;
  }
  float eu = length(ju), ev = length(jv);
  if (antialias == 1 && whole == 0.0 && max(eu, ev) > 1.25) {
    float shorter = min(eu, ev), longer = max(eu, ev);
    int level = 0;
    while (level < levels && (shorter / float(2 << level) >= 2.5 || longer / float(1 << level) > 8.25)) level++;
    float scale = float(1 << level);
    int ku = subSamples(eu / scale), kv = subSamples(ev / scale);
    if (level > 0 || ku * kv > 1) {
      vec2 p = (s - 0.5 * (scale - 1.0)) / scale;
      vec2 last = vec2(textureSize(frame, level) - 1);
      ivec3 sum = ivec3(0);
      for (int b = 0; b < kv; b++) {
        for (int a = 0; a < ku; a++) {
          vec2 q = p + ju / scale * ((float(a) + 0.5) / float(ku) - 0.5) + jv / scale * ((float(b) + 0.5) / float(kv) - 0.5);
          sum += bilinearAt(clamp(q, vec2(0.0), last), level);
        }
      }
      int n = ku * kv;
      colour = vec4(vec3((2 * sum + n) / (2 * n)) / 255.0, 1.0);
      return;
    }
  }
  colour = vec4(vec3(bilinearAt(s, 0)) / 255.0, 1.0);
}`;

function compile(gl, type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
    throw new Error(`hemiview-gl: shader: ${gl.getShaderInfoLog(shader)}`);
  return shader;
}

// True when this browser has WebGL2.
export function webgl2Available() {
  try {
    return !!document.createElement("canvas").getContext("webgl2");
  } catch (e) {
    return false;
  }
}

export const LAYOUTS = ["view", "panorama", "double-panorama", "quad"];
const isPanorama = (layout) => layout === "panorama" || layout === "double-panorama";

export class Dewarper {
  // canvas: an HTMLCanvasElement or OffscreenCanvas (its size becomes the
  // layout's output size); camera: /camera's description; source: what
  // texImage2D takes (<img>, <video>, ImageBitmap, <canvas>, ImageData), or
  // null to give later with setSource.
  constructor(canvas, camera, source = null) {
    if (camera.webgl !== undefined && camera.webgl !== true) throw new Error(`hemiview-gl: ${camera.webgl}`);
    this.canvas = canvas;
    this.camera = camera;
    this.lens = lensOf(camera);
    this.pose = cameraBasis(camera.mount, camera.orientation);
    this.bilinear = camera.interpolation !== "nearest";
    this.antialias = this.bilinear && camera.antialias !== false;
    // Each layout keeps its own steering values, as serve keeps them.
    this.steerings = {};
    for (const name of Object.keys(camera.layouts)) this.steerings[name] = { ...camera.layouts[name].steering };
    const gl = canvas.getContext("webgl2", { preserveDrawingBuffer: true, antialias: false, alpha: false, depth: false });
    if (!gl) throw new Error("hemiview-gl: this browser has no WebGL2");
    this.gl = gl;
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error(`hemiview-gl: program: ${gl.getProgramInfoLog(program)}`);
    this.program = program;
    this.vao = gl.createVertexArray();
    this.texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
      [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
      gl.texParameteri(gl.TEXTURE_2D, name, value);
    this.hasSource = false;
    this.setLayout(camera.layout || "view");
    if (source) this.setSource(source);
  }

  // The fisheye frame to dewarp (again after a <video> moved on). Its size
  // must be the camera's input size.
  setSource(source) {
    const gl = this.gl;
    const width = source.videoWidth || source.naturalWidth || source.width;
    const height = source.videoHeight || source.naturalHeight || source.height;
    if (width !== this.camera.input.width || height !== this.camera.input.height)
      throw new Error(`hemiview-gl: a ${width}x${height} frame, the camera's is ` +
                      `${this.camera.input.width}x${this.camera.input.height}`);
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    // The frame's own values: no colour conversion, no premultiplied alpha, row 0 on top.
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source);
    if (this.antialias) {
      // Halved levels for minified pixels (a mipmap filter makes them complete).
      gl.generateMipmap(gl.TEXTURE_2D);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST_MIPMAP_NEAREST);
    }
    this.hasSource = true;
  }

  // Shows a layout with its own steering values; returns them.
  setLayout(name) {
    if (!this.camera.layouts[name]) throw new Error(`hemiview-gl: no layout "${name}"`);
    this.layout = name;
    const { width, height } = this.camera.layouts[name].output;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    return this.steering;
  }

  // The steering values of the layout shown: pan, tilt and fov of a view or
  // quad (a quad's pan is its first view's), start of a panorama.
  get steering() {
    return { ...this.steerings[this.layout] };
  }

  // Steers the layout shown: any of pan, tilt, fov (views, quads) or start
  // (panoramas); values the layout has none of are ignored.
  setView(values) {
    const s = this.steerings[this.layout];
    for (const key of Object.keys(s)) {
      if (values[key] === undefined) continue;
      const value = Number(values[key]);
      if (!Number.isFinite(value)) throw new Error(`hemiview-gl: ${key} must be a finite number`);
      s[key] = value;
    }
    return this.steering;
  }

  // The tiles shown now: the layout's resolved tiles, moved by the change of
  // the steering values from those they were resolved with.
  get tiles() {
    const layout = this.camera.layouts[this.layout];
    const now = this.steerings[this.layout];
    return layout.tiles.map((tile) => {
      const t = { ...tile };
      for (const key of Object.keys(now)) {
        if (t[key] !== undefined) t[key] = tile[key] + (now[key] - layout.steering[key]);
      }
      return t;
    });
  }

  // Degrees of azimuth one output pixel spans horizontally (for drags).
  degreesPerPixel() {
    const t = this.tiles[0];
    return t.kind === "view" ? t.fov / t.width : t.span / t.width;
  }

  render() {
    const gl = this.gl, p = this.program;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (!this.hasSource) return;
    gl.useProgram(p);
    gl.bindVertexArray(this.vao);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    const u = (name) => gl.getUniformLocation(p, name);
    gl.uniform1i(u("frame"), 0);
    gl.uniform1i(u("canvasHeight"), this.canvas.height);
    const tiles = this.tiles;
    gl.uniform1i(u("tileCount"), tiles.length);
    const rects = [], kinds = [], a = [], b = [], c = [], params = [], cylindrical = [];
    const toCamera = (d) => transposeMV(this.pose, d);
    for (const tile of tiles) {
      rects.push(tile.x, tile.y, tile.width, tile.height);
      if (tile.kind === "view") {
        const v = viewBasis(tile);
        kinds.push(0);
        a.push(...toCamera(v.forward));
        b.push(...toCamera(v.right));
        c.push(...toCamera(v.up));
        params.push(v.cu, v.cv, v.focal, 0);
        cylindrical.push(0);
      } else {
        const rows = panoramaRows(tile);
        kinds.push(1);
        a.push(...toCamera([1, 0, 0]));
        b.push(...toCamera([0, 1, 0]));
        c.push(...toCamera([0, 0, 1]));
        params.push(tile.start * DEG, tile.span * DEG, rows.a, rows.b);
        cylindrical.push(rows.cylindrical ? 1 : 0);
      }
    }
    gl.uniform4iv(u("rects"), new Int32Array(rects));
    gl.uniform1iv(u("kinds"), new Int32Array(kinds));
    gl.uniform3fv(u("axisA"), new Float32Array(a));
    gl.uniform3fv(u("axisB"), new Float32Array(b));
    gl.uniform3fv(u("axisC"), new Float32Array(c));
    gl.uniform4fv(u("params"), new Float32Array(params));
    gl.uniform1iv(u("cylindrical"), new Int32Array(cylindrical));
    const L = this.lens;
    gl.uniform1i(u("lensKind"), L.kind);
    gl.uniform1f(u("lensNorm"), L.norm);
    gl.uniform4f(u("lensK"), L.k[0], L.k[1], L.k[2], L.k[3]);
    gl.uniform1f(u("rim"), L.rim);
    gl.uniform2f(u("center"), L.cx, L.cy);
    gl.uniform1f(u("aspect"), L.aspect);
    gl.uniform1i(u("bilinear"), this.bilinear ? 1 : 0);
    gl.uniform1i(u("antialias"), this.antialias ? 1 : 0);
    const side = Math.max(this.camera.input.width, this.camera.input.height);
    gl.uniform1i(u("levels"), Math.min(6, Math.floor(Math.log2(side))));
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  // ---- geometry for overlays, in double precision ----

  // The fisheye point (input pixels) a world direction [east, north, up]
  // lands on, or null outside the lens's field.
  fisheyePoint(direction) {
    const d = transposeMV(this.pose, normalize(direction));
    const rho = Math.hypot(d[0], d[1]);
    const theta = Math.atan2(rho, d[2]);
    if (!(theta <= this.lens.rim)) return null;
    const r = radiusOf(this.lens, theta);
    const k = rho > 0 ? r / rho : 0;
    return [this.lens.cx + d[0] * k, this.lens.cy + d[1] * k * this.lens.aspect];
  }

  // The world direction a fisheye point sees, or null outside the circle.
  fisheyeDirection(x, y) {
    const dx = x - this.lens.cx, dy = (y - this.lens.cy) / this.lens.aspect;
    const r = Math.hypot(dx, dy);
    if (!(r <= radiusOf(this.lens, this.lens.rim) * (1 + 1e-12))) return null;
    const theta = thetaOf(this.lens, r);
    const s = r > 0 ? Math.sin(theta) / r : 0;
    return mulMV(this.pose, [dx * s, dy * s, Math.cos(theta)]);
  }

  // What canvas pixel (x, y) shows: its tile, world direction, pan and tilt,
  // and the fisheye point (null where the lens does not see it); null
  // outside every tile.
  unproject(x, y) {
    const tiles = this.tiles;
    const index = tiles.findIndex((t) => x >= t.x - 0.5 && y >= t.y - 0.5 &&
                                         x < t.x + t.width - 0.5 && y < t.y + t.height - 0.5);
    if (index < 0) return null;
    const t = tiles[index];
    const u = x - t.x, v = y - t.y;
    let direction;
    if (t.kind === "view") {
      const b = viewBasis(t);
      direction = normalize(add(b.forward, scale(b.right, (u - b.cu) / b.focal), scale(b.up, -(v - b.cv) / b.focal)));
    } else {
      const rows = panoramaRows(t);
      const a = t.start * DEG + (t.span * DEG * (u + 0.5)) / t.width;
      const g = rows.a - (rows.b * (v + 0.5)) / t.height;
      const e = rows.cylindrical ? Math.atan(g) : g;
      direction = [Math.sin(a) * Math.cos(e), Math.cos(a) * Math.cos(e), Math.sin(e)];
    }
    const pan = wrap360(Math.atan2(direction[0], direction[1]) / DEG);
    const tilt = Math.asin(Math.max(-1, Math.min(1, direction[2]))) / DEG;
    return { tile: index, direction, pan, tilt, fisheye: this.fisheyePoint(direction) };
  }

  // The canvas pixels that show a world direction: [{tile, x, y}], one per
  // tile that shows it (empty when none does).
  project(direction) {
    const d = normalize(direction);
    const out = [];
    this.tiles.forEach((t, tile) => {
      let u, v;
      if (t.kind === "view") {
        const b = viewBasis(t);
        const f = dot(d, b.forward);
        if (!(f > 0)) return;
        u = b.cu + (dot(d, b.right) / f) * b.focal;
        v = b.cv - (dot(d, b.up) / f) * b.focal;
      } else {
        const rows = panoramaRows(t);
        const az = wrap360(Math.atan2(d[0], d[1]) / DEG - t.start);
        const e = Math.asin(Math.max(-1, Math.min(1, d[2])));
        u = (az / t.span) * t.width - 0.5;
        v = ((rows.a - (rows.cylindrical ? Math.tan(e) : e)) / rows.b) * t.height - 0.5;
      }
      if (u >= -0.5 && u < t.width - 0.5 && v >= -0.5 && v < t.height - 0.5) out.push({ tile, x: t.x + u, y: t.y + v });
    });
    return out;
  }

  // The outline of each tile on the fisheye frame: polylines of the fisheye
  // points of the tile's border pixels' centres, broken where the border
  // leaves the lens's field.
  outlines(steps = 32) {
    return this.tiles.map((t) => {
      const right = t.width - 1, bottom = t.height - 1;
      const border = [];
      for (let i = 0; i < steps; i++) border.push([(right * i) / steps, 0]);
      for (let i = 0; i < steps; i++) border.push([right, (bottom * i) / steps]);
      for (let i = 0; i < steps; i++) border.push([right - (right * i) / steps, bottom]);
      for (let i = 0; i <= steps; i++) border.push([0, bottom - (bottom * i) / steps]);
      const lines = [];
      let current = [];
      for (const [u, v] of border) {
        const hit = this.unproject(t.x + u, t.y + v);
        const point = hit && hit.fisheye;
        if (point) current.push(point);
        else if (current.length) {
          lines.push(current);
          current = [];
        }
      }
      if (current.length) {
        if (lines.length && lines[0][0][0] === current[current.length - 1][0] &&
            lines[0][0][1] === current[current.length - 1][1]) lines[0] = current.concat(lines[0].slice(1));
        else lines.push(current);
      }
      return lines;
    });
  }

  // Steers the layout shown to look at what fisheye point (x, y) sees: a
  // view's or quad's pan and tilt, a panorama's start that puts its azimuth
  // in the middle. Returns the steering values, or null outside the circle.
  pointAt(x, y) {
    const d = this.fisheyeDirection(x, y);
    if (!d) return null;
    const pan = wrap360(Math.atan2(d[0], d[1]) / DEG);
    const tilt = Math.asin(Math.max(-1, Math.min(1, d[2]))) / DEG;
    if (isPanorama(this.layout)) {
      const first = this.tiles[0];
      const span = this.layout === "double-panorama" ? 180 : first.span;
      return this.setView({ start: pan - span / 2 });
    }
    return this.setView({ pan, tilt });
  }

  destroy() {
    const gl = this.gl;
    gl.deleteTexture(this.texture);
    gl.deleteProgram(this.program);
    gl.deleteVertexArray(this.vao);
  }
}
