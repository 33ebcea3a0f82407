// A bare test page for the upscaler on the host's origin: a video fed with exact RGBA frames, the
// canvas, the host's own cnn.js, and a watch on the canvas's WebGL2 context.

// Stands in for the real document at "/": only what the upscaler touches.
export const PAGE = `<!doctype html>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<video id="video" muted playsinline></video>
<canvas id="upscaled" hidden></canvas>
<script src="/cnn.js"></script>
<script>const up = new Upscaler(document.getElementById('video'), document.getElementById('upscaled'));</script>`;

// Runs in the page before its scripts. `faults` switches off what a weaker browser would lack:
// noWebGL2, noColorBufferFloat, noFrameCallback, incompleteFramebuffer.
function watch(faults) {
  const kinds = ['Texture', 'Framebuffer', 'Program', 'Shader'];
  const live = Object.fromEntries(kinds.map((kind) => [kind, new Set()]));
  const made = Object.fromEntries(kinds.map((kind) => [kind, 0]));
  const watched = new WeakSet();
  const record = { attributes: null, draws: 0, scheduled: [], cancelled: [] };
  let context = null;
  const GL = WebGL2RenderingContext.prototype;

  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, attributes) {
    if (this.id !== 'upscaled' || type !== 'webgl2') return getContext.call(this, type, attributes);
    record.attributes = attributes ?? null;
    if (faults.noWebGL2) return null;
    // Test only: keep the drawn frame readable afterwards, alpha included.
    const gl = getContext.call(this, type, { ...attributes, preserveDrawingBuffer: true, alpha: true });
    if (gl) watched.add(gl);
    context = gl;
    return gl;
  };

  for (const kind of kinds) {
    const create = GL['create' + kind];
    const remove = GL['delete' + kind];
    GL['create' + kind] = function (...args) {
      const object = create.apply(this, args);
      if (watched.has(this)) { made[kind]++; live[kind].add(object); }
      return object;
    };
    GL['delete' + kind] = function (object) {
      if (watched.has(this)) live[kind].delete(object);
      return remove.call(this, object);
    };
  }

  const drawArrays = GL.drawArrays;
  GL.drawArrays = function (...args) {
    if (watched.has(this) && this.getParameter(this.FRAMEBUFFER_BINDING) === null) record.draws++;
    return drawArrays.apply(this, args);
  };

  const getExtension = GL.getExtension;
  GL.getExtension = function (name) {
    if (faults.noColorBufferFloat && name === 'EXT_color_buffer_float') return null;
    return getExtension.call(this, name);
  };

  const checkFramebufferStatus = GL.checkFramebufferStatus;
  GL.checkFramebufferStatus = function (target) {
    const status = checkFramebufferStatus.call(this, target);
    return faults.incompleteFramebuffer ? this.FRAMEBUFFER_UNSUPPORTED : status;
  };

  const video = HTMLVideoElement.prototype;
  const request = video.requestVideoFrameCallback;
  const cancel = video.cancelVideoFrameCallback;
  video.requestVideoFrameCallback = function (callback) {
    const handle = request.call(this, callback);
    record.scheduled.push(handle);
    return handle;
  };
  video.cancelVideoFrameCallback = function (handle) {
    record.cancelled.push(handle);
    return cancel.call(this, handle);
  };
  if (faults.noFrameCallback) delete video.requestVideoFrameCallback;

  // What the test reads about the context; `live` counts objects made and not yet deleted.
  window.glRecord = () => ({
    ...record,
    made: { ...made },
    live: Object.fromEntries(kinds.map((kind) => [kind, live[kind].size])),
  });

  // The canvas's last drawn frame as RGBA bytes, top row first.
  window.readCanvas = () => {
    const canvas = document.getElementById('upscaled');
    const gl = context;
    const { width, height } = canvas;
    const bytes = new Uint8Array(width * height * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
    const rows = [];
    for (let y = height - 1; y >= 0; y--) rows.push(...bytes.subarray(y * width * 4, (y + 1) * width * 4));
    return { width, height, pixels: rows };
  };
}

// Runs in the page before its scripts.
function feed() {
  // Plays an RGBA picture through the video element. Frames are written until the element has
  // taken one (the first ones may come before it listens); a still picture then stops, a
  // `moving` one goes on with a new frame every 40 ms until stopFrames(). A `shownWidth` gives
  // the frames pixels that are not square: the video is that wide, its frames `width` wide.
  window.showPicture = async (width, height, pixels, { moving = false, shownWidth = width } = {}) => {
    const element = document.getElementById('video');
    const data = pixels ? Uint8ClampedArray.from(pixels) : pattern(width, height);
    const generator = new MediaStreamTrackGenerator({ kind: 'video' });
    const writer = generator.writable.getWriter();
    element.srcObject = new MediaStream([generator]);
    element.play();
    let n = 0;
    const next = () => writer.write(new VideoFrame(data, {
      format: 'RGBA', codedWidth: width, codedHeight: height, timestamp: 40000 * n++,
      displayWidth: shownWidth, displayHeight: height,
    }));
    const timer = setInterval(next, moving ? 40 : 20);
    window.stopFrames = () => clearInterval(timer);
    while (element.readyState < 2 || element.videoHeight !== height) {
      await new Promise((done) => setTimeout(done, 10));
    }
    if (!moving) {
      stopFrames();
      await new Promise((done) => setTimeout(done, 200));  // let frames on their way arrive
    }
  };

  function pattern(width, height) {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < data.length; i += 4) {
      const x = (i / 4) % width;
      const y = Math.floor(i / 4 / width);
      data.set([x & 255, y & 255, (x ^ y) & 255, 255], i);
    }
    return data;
  }
}

// A fresh page (own browser context) on the host's origin with the test page in place of "/".
// `faults` as for watch(); null leaves the context unwatched and as the page asks for it.
export async function openUpscalerPage(browser, origin, faults = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(feed);
  if (faults) await page.addInitScript(watch, faults);
  await page.route(`${origin}/`, (route) =>
    route.fulfill({ contentType: 'text/html; charset=utf-8', body: PAGE }));
  await page.goto(`${origin}/`);
  return page;
}
