// walk.mjs — the whole way through the studio in headless Chromium: open the page, pick the
// sample world, upload a picture, set 3 × 2, stamp, wait for the job to be done, check that
// the gallery shows the six new maps and that their pixels equal the preview's, restore the
// backup, check the maps are gone, quit. A screenshot of each step goes to <screenshots>.
//
//   node walk.mjs <studio-url> <picture> <screenshots> <chromium>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [url, picture, shots, chromium] = process.argv.slice(2);
fs.mkdirSync(shots, { recursive: true });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tilestamp-studio-chromium-'));

function check(ok, message) {
  if (!ok) throw new Error(message);
  console.log(`ok    ${message}`);
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: false, // the flag is in args, as Debian's chromium takes it
  userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--window-size=1280,1000'],
});
let step = 0;
const page = await browser.newPage();
const shot = async (name) => {
  step++;
  await page.screenshot({ path: path.join(shots, `${String(step).padStart(2, '0')}-${name}.png`), fullPage: true });
};
const consoleErrors = [];
page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
page.on('pageerror', (e) => consoleErrors.push(String(e)));
page.on('dialog', (d) => d.accept());
page.setDefaultTimeout(120000);

try {
  await page.setViewport({ width: 1280, height: 1000 });
  await page.goto(url, { waitUntil: 'networkidle0' });
  await page.waitForSelector('li.world');
  await shot('worlds');
  const names = await page.$$eval('li.world .title', (els) => els.map((e) => e.textContent));
  check(names.includes('tilestamp sample'), 'the worlds list shows the sample world');

  await page.click('li.world');
  await page.waitForSelector('#world-view:not([hidden]) #gallery figure');
  const before = await page.$$eval('#gallery figure', (f) => f.map((e) => e.dataset.mapId));
  await shot('world');
  check(before.length === 1, 'the sample world shows its one map');

  const input = await page.$('#picture');
  await input.uploadFile(picture);
  await page.waitForSelector('#preview-wrap:not([hidden])');
  await page.$eval('#cols', (e) => { e.value = '3'; e.dispatchEvent(new Event('change')); });
  await page.$eval('#rows', (e) => { e.value = '2'; e.dispatchEvent(new Event('change')); });
  await page.waitForFunction(() => {
    const c = document.getElementById('preview');
    return c.width === 384 && c.height === 256 && !document.getElementById('stamp').disabled;
  });
  await shot('preview');
  check(true, 'the preview is 3 × 2 maps');

  await page.click('#stamp');
  await page.waitForFunction(() => ['done', 'failed'].includes(document.getElementById('job').dataset.state));
  await page.waitForFunction(() => document.querySelectorAll('#gallery figure.new').length > 0 ||
    document.getElementById('job').dataset.state === 'failed');
  await shot('stamped');
  const jobState = await page.$eval('#job', (e) => e.dataset.state);
  const lines = await page.$eval('#job-lines', (e) => e.textContent);
  check(jobState === 'done', `the stamp is done${jobState === 'done' ? '' : `:\n${lines}`}`);

  // The six new maps: in the gallery, their pictures loaded, their pixels the preview's.
  const result = await page.evaluate(async () => {
    const maps = document.getElementById('job').dataset.maps.split(',');
    const figures = [...document.querySelectorAll('#gallery figure.new')];
    const preview = document.getElementById('preview');
    const pctx = preview.getContext('2d', { willReadFrequently: true });
    const mismatches = [];
    for (let i = 0; i < maps.length; i++) {
      const fig = figures.find((f) => f.dataset.mapId === maps[i]);
      if (!fig) { mismatches.push(`map ${maps[i]} is not in the gallery`); continue; }
      const img = fig.querySelector('img');
      img.scrollIntoView();
      await img.decode();
      if (img.naturalWidth !== 128 || img.naturalHeight !== 128) mismatches.push(`map ${maps[i]} shows no 128 × 128 picture`);
      // Decoded the way the preview was, so that equal bytes give equal pixels.
      const blob = await (await fetch(img.src)).blob();
      const bmp = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      const c = document.createElement('canvas');
      c.width = 128; c.height = 128;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(bmp, 0, 0);
      const got = ctx.getImageData(0, 0, 128, 128).data;
      const col = i % 3, row = Math.floor(i / 3);
      const want = pctx.getImageData(col * 128, row * 128, 128, 128).data;
      let diff = 0;
      for (let k = 0; k < got.length; k++) if (got[k] !== want[k]) diff++;
      if (diff) mismatches.push(`map ${maps[i]}: ${diff} bytes differ from the preview's tile (${col},${row})`);
    }
    return { maps, count: figures.length, mismatches };
  });
  await page.$eval('#gallery', (e) => e.scrollIntoView());
  await shot('gallery');
  check(result.maps.length === 6 && result.count === 6, `the gallery shows the 6 new maps (${result.count})`);
  check(result.mismatches.length === 0, `their pixels equal the preview's${result.mismatches.length ? `: ${result.mismatches.join('; ')}` : ''}`);

  // Undo: restore the backup the stamp took.
  await page.waitForSelector('#backups button[data-backup-id]:not([disabled])');
  await page.click('#backups button[data-backup-id]');
  await page.waitForFunction(() => document.getElementById('job-title').textContent.startsWith('Restoring:'));
  await page.waitForFunction(() => document.querySelectorAll('#gallery figure').length > 0);
  await shot('restored');
  const restoreState = await page.$eval('#job', (e) => e.dataset.state);
  const after = await page.$$eval('#gallery figure', (f) => f.map((e) => e.dataset.mapId));
  check(restoreState === 'done', 'the restore is done');
  check(after.length === 1 && after[0] === before[0] && !after.some((id) => result.maps.includes(id)),
    'the new maps are gone after the restore');

  await page.click('#quit');
  await page.waitForFunction(() => document.body.textContent.includes('The studio has stopped'));
  await shot('quit');
  check(consoleErrors.length === 0, `no errors in the page's console${consoleErrors.length ? `: ${consoleErrors.join('; ')}` : ''}`);
} catch (e) {
  await shot('failed').catch(() => {});
  console.error(`FAILED: ${e.message}`);
  process.exitCode = 1;
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
