// The upscaler in the browser: the page's cnn.js and the shader files served by the host, the
// picture played through a video element, what the canvas shows compared with the same network
// computed on the CPU.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { openUpscalerPage } from './lib/upscaler-page.mjs';
import { residuals, upscale } from './lib/upscaler-reference.mjs';

let host;
let browser;
before(async () => {
  host = await startHost();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function withPage(faults, body) {
  const page = await openUpscalerPage(browser, host.origin, faults);
  try {
    return await body(page);
  } finally {
    await page.context().close();
  }
}

// RGBA bytes with flat blocks, a smooth ramp, noise, and a white row and a black column, so that
// the network has edges of every kind to correct and the top differs from the bottom.
function testPicture(width, height) {
  let state = 7;
  const random = () => (state = (state * 1103515245 + 12345) >>> 0) >>> 24;
  const blocks = Array.from({ length: 64 }, random);
  const pixels = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const rgb = [blocks[(y >> 1) * 8 + (x >> 2)], Math.round((255 * x) / (width - 1)), random()];
      pixels.push(...(y === 2 ? [255, 255, 255] : x === 5 ? [0, 0, 0] : rgb), 255);
    }
  }
  return pixels;
}

// Starts the page's upscaler; resolves to its error message, or null.
const startUp = (page, height) =>
  page.evaluate((h) => up.start(h).then(() => null, (error) => error.message), height);

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Largest difference, in 1/255 steps, between the drawn RGBA bytes and expected RGB values 0..1;
// alpha must be opaque.
function worstDifference(drawn, expected) {
  let worst = 0;
  for (let p = 0; p < expected.length / 3; p++) {
    assert.equal(drawn[p * 4 + 3], 255, `alpha of pixel ${p}`);
    for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(drawn[p * 4 + c] - expected[p * 3 + c] * 255));
  }
  return worst;
}

test('the committed convolution shaders are what the weights file generates', () => {
  const root = resolve(import.meta.dirname, '../..');
  const folder = mkdtempSync(join(tmpdir(), 'mirt-shaders-'));
  try {
    execFileSync(process.execPath, [join(root, 'data/anime4k/make-shaders.mjs'), folder]);
    for (const name of ['cnn0', 'cnn1', 'cnn2', 'cnn3']) {
      const file = `${name}.glsl`;
      assert.equal(readFileSync(join(root, 'ui/shaders', file), 'utf8'), readFileSync(join(folder, file), 'utf8'), file);
    }
  } finally {
    rmSync(folder, { recursive: true });
  }
});

describe('what the canvas shows', () => {
  const width = 16;
  const height = 12;
  const picture = testPicture(width, height);
  const residual = residuals(picture, width, height);

  // Twice the picture's size reads one correction per pixel; 41x31 blends them.
  for (const [target, canvasWidth] of [[24, 32], [31, 41]]) {
    test(`the network's output at ${canvasWidth}x${target} matches the CPU's`, async () => {
      await withPage({}, async (page) => {
        await page.evaluate(([w, h, p]) => showPicture(w, h, p), [width, height, picture]);
        assert.equal(await startUp(page, target), null);
        const drawn = await page.evaluate(() => readCanvas());
        assert.deepEqual([drawn.width, drawn.height], [canvasWidth, target]);

        const expected = upscale(picture, width, height, residual, canvasWidth, target);
        const worst = worstDifference(drawn.pixels, expected);
        assert.ok(worst <= 2, `worst channel is ${worst.toFixed(2)}/255 off`);
        // The corrections are large enough here that a missing or misplaced network shows.
        const plain = upscale(picture, width, height, new Float64Array(residual.length), canvasWidth, target);
        assert.ok(worstDifference(drawn.pixels, plain) > 20, 'the corrections are visible');

        // A still picture presents no further frame, so nothing more is drawn.
        await pause(300);
        const record = await page.evaluate(() => glRecord());
        assert.equal(record.draws, 1);
        assert.deepEqual(record.attributes, { alpha: false, antialias: false });
        assert.equal(await page.evaluate(() => document.getElementById('upscaled').hidden), false);
      });
    });
  }

  // Replaces the network's last layer by one that answers `value`, a vec4 of its own position
  // `uv`, for every pixel (the sample, times zero, keeps the layer's uniforms in use).
  const lastLayer = (page, value) => page.route('**/shaders/cnn3.glsl', (route) => route.fulfill({
    contentType: 'text/plain',
    body: `#version 300 es
precision highp float;
in vec2 uv;
uniform highp sampler2D tex;
uniform vec2 stepUV;
out vec4 color;
vec4 hook() { return ${value} + 0.0 * texture(tex, uv + stepUV); }
void main() { color = hook(); }
`,
  }));

  // Plays the pixels as a picture shown `shownWidth` wide, upscales it to 36 rows and reads the canvas.
  async function drawShown(page, pixels, shownWidth) {
    await page.evaluate(([w, h, p, shown]) => showPicture(w, h, p, { shownWidth: shown }),
      [width, height, pixels, shownWidth]);
    assert.equal(await startUp(page, 36), null);
    return page.evaluate(() => readCanvas());
  }

  // Square pixels, and pixels twice as wide as tall: the frames are as wide as the picture either
  // way, and the enlargement stretches them to the shown proportions.
  for (const shownWidth of [width, 2 * width]) {
    const canvasWidth = Math.round(36 * shownWidth / height);
    test(`with all corrections zero a picture shown ${shownWidth}x${height} is drawn as its upright bilinear enlargement, opaque`, async () => {
      await withPage({}, async (page) => {
        // A last layer that answers zero for every pixel.
        await lastLayer(page, 'vec4(0.0)');
        const drawn = await drawShown(page, picture, shownWidth);
        assert.deepEqual([drawn.width, drawn.height], [canvasWidth, 36]);
        const expected = upscale(picture, width, height, new Float64Array(residual.length), canvasWidth, 36);
        const worst = worstDifference(drawn.pixels, expected);
        assert.ok(worst <= 2, `worst channel is ${worst.toFixed(2)}/255 off`);
      });
    });
  }

  // Where the corrections land: a last layer that answers, for every pixel, its own horizontal
  // position, on a black picture. Each canvas column must then show the blend of the corrections
  // nearest to it, across the whole width, also when the frames are narrower than the picture.
  for (const shownWidth of [width, 2 * width]) {
    const canvasWidth = Math.round(36 * shownWidth / height);
    test(`corrections land where they belong on a picture shown ${shownWidth}x${height}`, async () => {
      await withPage({}, async (page) => {
        await lastLayer(page, 'vec4(uv.x)');
        const black = Array.from({ length: width * height }, () => [0, 0, 0, 255]).flat();
        const drawn = await drawShown(page, black, shownWidth);
        assert.deepEqual([drawn.width, drawn.height], [canvasWidth, 36]);
        // The correction of sub-pixel column i is the position of its pixel's centre.
        const correction = (i) => (Math.floor(Math.min(Math.max(i, 0), 2 * shownWidth - 1) / 2) + 0.5) / shownWidth;
        let worst = 0;
        for (let x = 0; x < canvasWidth; x++) {
          const q = ((x + 0.5) / canvasWidth) * shownWidth * 2 - 0.5;
          const i = Math.floor(q);
          const expected = 255 * (correction(i) + (correction(i + 1) - correction(i)) * (q - i));
          for (let y = 0; y < 36; y++) worst = Math.max(worst, Math.abs(drawn.pixels[(y * canvasWidth + x) * 4] - expected));
        }
        assert.ok(worst <= 2, `worst column is ${worst.toFixed(2)}/255 off`);
      });
    });
  }
});

describe('canvas size', () => {
  // Video size, target height, canvas size; the width is rounded from the video's proportions.
  for (const [[width, height], target, canvas] of [
    [[1280, 720], 1080, [1920, 1080]],
    [[854, 480], 1080, [1922, 1080]],
    [[1920, 1080], 1440, [2560, 1440]],
  ]) {
    test(`${width}x${height} at ${target} draws ${canvas.join('x')}`, async () => {
      await withPage({}, async (page) => {
        await page.evaluate(([w, h]) => showPicture(w, h), [width, height]);
        assert.equal(await startUp(page, target), null);
        const shown = await page.evaluate(() => {
          const { width, height, hidden } = document.getElementById('upscaled');
          return { size: [width, height], hidden, draws: glRecord().draws };
        });
        assert.deepEqual(shown, { size: canvas, hidden: false, draws: 1 });
      });
    });
  }

  // No video yet (no metadata), or one already at least as tall as the target.
  for (const [video, target] of [[null, 1080], [[1920, 1080], 1080], [[1280, 720], 720], [[1920, 1080], 720]]) {
    test(`${video ? video.join('x') : 'no video'} at ${target} draws nothing`, async () => {
      await withPage({}, async (page) => {
        if (video) await page.evaluate(([w, h]) => showPicture(w, h), video);
        assert.equal(await startUp(page, target), null);
        await pause(200);
        const state = await page.evaluate(() => {
          const { made, draws, scheduled } = glRecord();
          return { hidden: document.getElementById('upscaled').hidden, made, draws, scheduled: scheduled.length };
        });
        assert.deepEqual(state, {
          hidden: true, draws: 0, scheduled: 0,
          made: { Texture: 0, Framebuffer: 0, Program: 0, Shader: 0 },
        });
      });
    });
  }
});

const nothingLeft = { Texture: 0, Framebuffer: 0, Program: 0, Shader: 0 };

describe('starting and stopping', () => {
  test('every presented frame is drawn, also while the element reports no current data', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => showPicture(16, 12, null, { moving: true }));
      assert.equal(await startUp(page, 24), null);
      // As after a seek while paused: the element still says it is seeking when the frame comes.
      await page.evaluate(() => Object.defineProperty(document.getElementById('video'), 'readyState', { get: () => 1 }));
      const before = await page.evaluate(() => glRecord().draws);
      await page.waitForFunction((n) => glRecord().draws >= n + 3, before, { timeout: 5000 });
      await page.evaluate(() => { stopFrames(); up.stop(); });
    });
  });

  for (const [name, end] of [['stop()', () => up.stop()], ['start(0)', () => up.start(0)]]) {
    test(`${name} cancels the frame callback, hides the canvas and frees everything`, async () => {
      await withPage({}, async (page) => {
        await page.evaluate(() => showPicture(16, 12, null, { moving: true }));
        assert.equal(await startUp(page, 24), null);
        // Each new frame is drawn: the step schedules itself.
        await page.waitForFunction(() => glRecord().draws >= 3);
        await page.evaluate(end);
        const stopped = await page.evaluate(() => ({ ...glRecord(), next: up.next }));
        assert.equal(stopped.cancelled.at(-1), stopped.scheduled.at(-1), 'the scheduled step is cancelled');
        assert.equal(stopped.next, 0);
        assert.deepEqual(stopped.live, nothingLeft);
        assert.equal(await page.evaluate(() => document.getElementById('upscaled').hidden), true);

        await pause(400);  // ten more frames
        const later = await page.evaluate(() => glRecord());
        assert.equal(later.draws, stopped.draws, 'no draw after stopping');
        assert.equal(later.scheduled.length, stopped.scheduled.length, 'nothing scheduled after stopping');
      });
    });
  }

  // The first start's shader requests are held until a second start has finished; whether they
  // are then answered or fail, the first start must neither act nor report.
  for (const [ending, release] of [['answered', (route) => route.continue()], ['failed', (route) => route.abort()]]) {
    test(`a start overtaken while its shaders are ${ending} ends without effect`, async () => {
      await withPage({}, async (page) => {
        await page.evaluate(([w, h, p]) => showPicture(w, h, p), [16, 12, testPicture(16, 12)]);
        const held = [];
        let holding = true;
        await page.route('**/shaders/*.glsl', (route) => (holding ? held.push(route) : route.continue()));
        await page.evaluate(() => {
          window.first = up.start(24).then(() => 'resolved', (error) => `rejected: ${error.message}`);
        });
        while (held.length < 6) await pause(10);
        holding = false;
        assert.equal(await startUp(page, 36), null);
        await Promise.all(held.map(release));
        assert.equal(await page.evaluate(() => first), 'resolved');

        await pause(200);
        const state = await page.evaluate(() => {
          const { width, height, hidden } = document.getElementById('upscaled');
          return { size: [width, height], hidden, ...glRecord() };
        });
        assert.deepEqual(state.size, [48, 36]);
        assert.equal(state.hidden, false);
        assert.equal(state.draws, 1);
        assert.deepEqual(state.made, { Texture: 3, Framebuffer: 2, Program: 5, Shader: 10 });
        assert.deepEqual(state.live, { Texture: 3, Framebuffer: 2, Program: 5, Shader: 0 });
      });
    });
  }
});

describe('failures', () => {
  const unavailable = 'Anime4K недоступен на этом GPU';
  // Compiles on its own, but its input does not match the triangle's output.
  const unlinkable = '#version 300 es\nprecision highp float;\nin vec3 uv;\nout vec4 color;\n'
    + 'void main() { color = vec4(uv, 1.0); }\n';
  const cases = [
    { name: 'no WebGL2 context', faults: { noWebGL2: true }, message: unavailable },
    { name: 'no EXT_color_buffer_float', faults: { noColorBufferFloat: true }, message: unavailable },
    { name: 'no requestVideoFrameCallback', faults: { noFrameCallback: true }, message: unavailable },
    { name: 'a shader that does not compile', shader: ['cnn2', '#version 300 es\nnot a shader\n'],
      message: 'Ошибка шейдера Anime4K', made: { Program: 2 } },
    { name: 'a program that does not link', shader: ['cnn1', unlinkable], message: 'Ошибка OpenGL',
      made: { Program: 2 } },
    { name: 'an incomplete half-float framebuffer', faults: { incompleteFramebuffer: true },
      message: 'GPU не поддерживает обработку кадров', made: { Program: 5, Texture: 3, Framebuffer: 1 } },
    { name: 'a shader request that fails', abort: 'reconstruct' },
  ];
  for (const { name, faults = {}, shader, abort, message, made = {} } of cases) {
    test(`${name}: the start fails, and stop leaves nothing behind`, async () => {
      await withPage(faults, async (page) => {
        if (shader) {
          await page.route(`**/shaders/${shader[0]}.glsl`,
            (route) => route.fulfill({ contentType: 'text/plain', body: shader[1] }));
        }
        let expected = message;
        if (abort) {
          await page.route(`**/shaders/${abort}.glsl`, (route) => route.abort());
          expected = await page.evaluate((url) => fetch(url).then(() => 'answered', (e) => e.message),
            `/shaders/${abort}.glsl`);
          assert.notEqual(expected, 'answered');
        }
        await page.evaluate(() => showPicture(16, 12));
        assert.equal(await startUp(page, 24), expected);

        await page.evaluate(() => up.stop());  // as the player does on a failed start
        const state = await page.evaluate(() => ({
          hidden: document.getElementById('upscaled').hidden, ...glRecord(),
        }));
        assert.equal(state.hidden, true);
        assert.equal(state.draws, 0);
        assert.deepEqual(state.live, nothingLeft);
        for (const [kind, count] of Object.entries(made)) assert.equal(state.made[kind], count, `${kind}s made`);
      });
    });
  }
});
