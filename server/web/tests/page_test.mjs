// The market page in a real browser: Debian's Chromium, headless, driven by playwright-core,
// against a zve-server whose market makers and zve-load's traders are trading. Checks that the
// board, a book and the leaderboard show and change within two seconds, that nothing is asked of
// any other server, and that the page fits a phone's width; then the wall view and the lesson box
// (their checks are in a module of their own); screenshots go to the artefacts.
// Usage: node page_test.mjs ZVE_SERVER ZVE_LOAD ARTIFACTS_DIR. Exit 77: no Chromium (skipped).
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [server, load, artifacts] = process.argv.slice(2);
const chromiumPath = '/usr/bin/chromium';
if (!fs.existsSync(chromiumPath)) {
  console.log('SKIP: no Chromium at ' + chromiumPath);
  process.exit(77);
}
const {chromium} = await import('playwright-core');
const {checkLessonBox, checkWall} = await import('./wall_checks.mjs');
const {startServer} = await import('./zve_server.mjs');

const children = [];
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zve-page-'));
function finish(code, message) {
  if (message) console.log(message);
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(folder, {recursive: true, force: true});
  process.exit(code);
}
// The whole test is bounded, whatever hangs.
setTimeout(() => finish(1, 'FAIL: the test took longer than 90 s'), 90_000).unref();

// What a part of the page shows, once it shows something.
async function shown(page, selector) {
  await page.waitForFunction((s) => {
    const e = document.querySelector(s);
    return e && e.innerText.trim().length > 0 && !e.innerText.includes('loading');
  }, selector, {timeout: 5000});
  return page.$eval(selector, (e) => e.innerText);
}

async function changesWithin(page, selector, before, ms) {
  try {
    await page.waitForFunction(
        ([s, b]) => document.querySelector(s).innerText !== b, [selector, before], {timeout: ms});
    return true;
  } catch {
    return false;
  }
}

async function main() {
  const ports = await startServer(server, path.join(folder, 'zve.db'), children);
  const traders = spawn(
      load,
      [
        '--port', String(ports.exchange), '--db', path.join(folder, 'zve.db'), '--traders', '5',
        '--rate', '40', '--window', '4', '--seconds', '60', '--warmup', '0'
      ],
      {stdio: 'ignore'});
  children.push(traders);
  const origin = 'http://127.0.0.1:' + ports.http;
  const browser = await chromium.launch({executablePath: chromiumPath, headless: true});
  const page = await browser.newPage({viewport: {width: 1280, height: 900}});
  const foreign = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(origin)) foreign.push(r.url());
  });
  await page.goto(origin + '/');
  const failures = [];
  const board = await shown(page, '#board');
  for (const symbol of ['ZVC', 'ZVH', 'ZVN', 'ZVL']) {
    if (!board.includes(symbol)) failures.push('board lacks ' + symbol);
  }
  await page.waitForFunction(
      () => document.querySelectorAll('#leaders tbody tr').length > 0, null, {timeout: 10_000});
  const parts = {board: '#board', book: '#books .book', leaderboard: '#leaders tbody'};
  // Every part must change within two seconds of what it showed.
  for (const [name, selector] of Object.entries(parts)) {
    const before = await shown(page, selector);
    if (!(await changesWithin(page, selector, before, 2000))) {
      failures.push(name + ' did not change within 2 s: ' + before.slice(0, 200));
    }
  }
  fs.mkdirSync(artifacts, {recursive: true});
  await page.screenshot({path: path.join(artifacts, 'market-page.png'), fullPage: true});
  await page.setViewportSize({width: 390, height: 844});
  await page.waitForTimeout(300);
  const overflow =
      await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  if (overflow > 0) failures.push('page is ' + overflow + ' px wider than a phone');
  await page.screenshot({path: path.join(artifacts, 'market-page-phone.png'), fullPage: true});
  if (foreign.length) failures.push('requests elsewhere: ' + foreign.join(', '));
  await page.close();
  failures.push(...(await checkWall(browser, origin, artifacts)));
  failures.push(...(await checkLessonBox(browser, origin, artifacts)));
  await browser.close();
  if (failures.length) finish(1, 'FAIL:\n  ' + failures.join('\n  '));
  finish(
      0,
      'market page: board, book and leaderboard live; the wall and the lesson box as ' +
          'expected; screenshots in ' + artifacts);
}

main().catch((e) => finish(1, 'FAIL: ' + (e.stack || e)));
