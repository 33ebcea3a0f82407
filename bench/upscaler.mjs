// Per-frame cost of the upscaler in software WebGL (SwiftShader): the five passes for a 1280x720
// video drawn at 1080 lines (1920x1080), against a pass-through draw of the same frame at the same
// output size (upload plus one textured triangle). Both run side by side in one page, in
// alternating rounds, and are printed as medians and their ratio.
//
//     node bench/upscaler.mjs [rounds] [frames per round]     (needs build/mirt-dev)
import { launch } from '../tests/browser/lib/browser.mjs';
import { startHost } from '../tests/browser/lib/host.mjs';
import { openUpscalerPage } from '../tests/browser/lib/upscaler-page.mjs';

const rounds = Number(process.argv[2] ?? 5);
const frames = Number(process.argv[3] ?? 4);

const passThrough = `#version 300 es
precision highp float;
in vec2 uv;
uniform highp sampler2D tex;
out vec4 color;
void main() { color = vec4(texture(tex, vec2(uv.x, 1.0 - uv.y)).rgb, 1.0); }
`;

const host = await startHost();
const browser = await launch();
try {
  const page = await openUpscalerPage(browser, host.origin, null);
  await page.evaluate(() => showPicture(1280, 720));
  const result = await page.evaluate(async ({ passThrough, rounds, frames }) => {
    await up.start(1080);
    const gl = up.gl;
    const [picture] = up.tex;
    const { width, height } = up.canvas;
    const quad = await (await fetch('/shaders/quad.glsl')).text();
    const plain = up.link(quad, passThrough);
    const copy = () => {
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, picture);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 1280, 720, gl.RGBA, gl.UNSIGNED_BYTE, up.video);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, width, height);
      gl.useProgram(plain);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };
    const network = () => up.draw(1280, 720);
    // Reading one pixel waits until the card has finished the frame.
    const pixel = new Uint8Array(4);
    const finish = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    const perFrame = (draw) => {
      const begin = performance.now();
      for (let i = 0; i < frames; i++) { draw(); finish(); }
      return (performance.now() - begin) / frames;
    };
    perFrame(network);
    perFrame(copy);
    const times = { network: [], copy: [] };
    for (let r = 0; r < rounds; r++) {
      times.network.push(perFrame(network));
      times.copy.push(perFrame(copy));
    }
    up.stop();
    return { times, canvas: [width, height], error: gl.getError() };
  }, { passThrough, rounds, frames });

  const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
  const network = median(result.times.network);
  const copy = median(result.times.copy);
  if (result.error) throw new Error(`WebGL error ${result.error}`);
  console.log(`1280x720 -> ${result.canvas.join('x')}, ${rounds} rounds of ${frames} frames, median per frame:`);
  console.log(`  five passes    ${network.toFixed(1)} ms`);
  console.log(`  pass-through   ${copy.toFixed(1)} ms`);
  console.log(`  ratio          ${(network / copy).toFixed(1)}`);
} finally {
  await browser.close();
  await host.stop();
}
