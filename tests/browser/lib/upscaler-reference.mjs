// The upscaler's arithmetic on the CPU, straight from the weights file, to check what the
// graphics card draws: four 3x3 convolution layers at the picture's size, then the
// reconstruction at the canvas's size.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const weightsFile = resolve(import.meta.dirname, '../../../data/anime4k/upscale-cnn-x2-s.json');
export const network = JSON.parse(readFileSync(weightsFile, 'utf8'));

const clamp = (v, low, high) => Math.min(Math.max(v, low), high);

// Feature textures hold half floats: keep 11 significant bits, as the card stores them.
function half(x) {
  if (x === 0) return 0;
  const step = 2 ** (Math.max(Math.floor(Math.log2(Math.abs(x))), -14) - 10);
  return Math.round(x / step) * step;
}

// One layer: for each matrix, the input sampled at its tap (edge texels repeated), times the
// matrix in column order. Later layers (`split`) take the positive or the negative part of the
// sample, as the file marks each matrix.
function convolve(input, width, height, layer, split) {
  const output = new Float64Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const sum = [...layer.bias];
      layer.matrices.forEach((matrix, m) => {
        const [dx, dy] = layer.tap_order[m];
        const at = (clamp(y + dy, 0, height - 1) * width + clamp(x + dx, 0, width - 1)) * 4;
        for (let i = 0; i < 4; i++) {
          const v = input[at + i];
          const part = !split ? v : layer.part[m] === 'negative' ? Math.max(-v, 0) : Math.max(v, 0);
          for (let o = 0; o < 4; o++) sum[o] += matrix[4 * i + o] * part;
        }
      });
      for (let o = 0; o < 4; o++) output[(y * width + x) * 4 + o] = half(sum[o]);
    }
  }
  return output;
}

// The last layer's four sub-pixel corrections per picture pixel; `picture` is RGBA bytes.
export function residuals(picture, width, height, layers = network.layers) {
  let features = Float64Array.from(picture, (v) => v / 255);
  layers.forEach((layer, index) => { features = convolve(features, width, height, layer, index > 0); });
  return features;
}

// Linear filtering with the edge texels repeated, as the picture texture is sampled.
function bilinear(picture, width, height, s, t, channel) {
  const x = s * width - 0.5;
  const y = t * height - 0.5;
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const texel = (px, py) =>
    picture[(clamp(py, 0, height - 1) * width + clamp(px, 0, width - 1)) * 4 + channel] / 255;
  const fx = x - x0;
  const fy = y - y0;
  const top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
  const bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The canvas, top row first, as RGB values 0..1: the enlarged picture plus the corrections
// spread over the doubled grid and blended to the canvas's pixels.
export function upscale(picture, width, height, residual, canvasWidth, canvasHeight) {
  const prediction = (px, py) => {
    const x = clamp(px, 0, 2 * width - 1);
    const y = clamp(py, 0, 2 * height - 1);
    return residual[((y >> 1) * width + (x >> 1)) * 4 + (y % 2) * 2 + (x % 2)];
  };
  const out = [];
  for (let row = 0; row < canvasHeight; row++) {
    for (let column = 0; column < canvasWidth; column++) {
      const s = (column + 0.5) / canvasWidth;
      const t = (row + 0.5) / canvasHeight;
      const qx = s * width * 2 - 0.5;
      const qy = t * height * 2 - 0.5;
      const px = Math.floor(qx);
      const py = Math.floor(qy);
      const fx = qx - px;
      const fy = qy - py;
      const upper = prediction(px, py) * (1 - fx) + prediction(px + 1, py) * fx;
      const lower = prediction(px, py + 1) * (1 - fx) + prediction(px + 1, py + 1) * fx;
      const delta = upper * (1 - fy) + lower * fy;
      for (let c = 0; c < 3; c++) out.push(clamp(bilinear(picture, width, height, s, t, c) + delta, 0, 1));
    }
  }
  return out;
}
