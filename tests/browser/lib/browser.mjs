// Debian's Chromium driven by playwright-core: headless, software WebGL, no network chatter.
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

const FLAGS = [
  '--no-sandbox',
  '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--autoplay-policy=no-user-gesture-required',
];

// A fresh browser with a temporary profile; close it when done.
export function launch({ args = [], ...options } = {}) {
  return chromium.launch({
    executablePath: CHROMIUM, headless: true, timeout: 30_000, ...options, args: [...FLAGS, ...args],
  });
}
