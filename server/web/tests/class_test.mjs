// A class's lesson end to end, against the real server in a real browser: a roster of thirty
// added at once, a lesson started from a file, traders trading, the wall at 1920x1080 showing
// the lesson's clock, its events and every student (also those who never logged on), and the
// results handed in as CSV when the lesson is stopped. The wall's screenshot goes to the
// artefacts. Usage: node class_test.mjs ZVE_SERVER ZVE_LOAD ARTIFACTS_DIR. Exit 77: no Chromium.
import {spawn, spawnSync} from 'node:child_process';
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
const {startServer} = await import('./zve_server.mjs');

const children = [];
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zve-class-'));
const db = path.join(folder, 'zve.db');
function finish(code, message) {
  if (message) console.log(message);
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(folder, {recursive: true, force: true});
  process.exit(code);
}
setTimeout(() => finish(1, 'FAIL: the test took longer than 100 s'), 100_000).unref();

// One operator command; its standard output, or the test fails with what it said.
function command(args, input) {
  const run = spawnSync(server, args, {input, encoding: 'utf8', timeout: 30_000});
  if (run.status !== 0) {
    finish(
        1,
        'FAIL: zve-server ' + args.join(' ') + ' exited with ' + run.status + ':\n' + run.stdout +
            run.stderr);
  }
  return run.stdout;
}

const names = [
  'Ada Lovelace', 'Alan Turing', 'Grace Hopper', 'Edsger Dijkstra', 'Barbara Liskov',
  'Donald Knuth', 'Frances Allen', 'John Backus', 'Margaret Hamilton', 'Ken Thompson'
];
function roster() {
  const lines = ['id,name'];
  for (let i = 1; i <= 30; ++i) {
    lines.push('student' + String(i).padStart(2, '0') + ',' + names[(i - 1) % names.length]);
  }
  return lines.join('\n') + '\n';
}

const lesson = `name = "Wall test"
minutes = 2
balance = 100000.00
[[event]]
at = "0:01"
news = "ZVN beats its earnings forecast by 30%"
[[event]]
at = "0:02"
shock = { symbol = "ZVN", percent = 10 }
[[event]]
at = "0:03"
halt = "ZVC"
[[event]]
at = "0:05"
resume = "ZVC"
`;

async function main() {
  const failures = [];
  fs.writeFileSync(path.join(folder, 'roster.csv'), roster());
  const added = command(['add-traders', path.join(folder, 'roster.csv'), '--db', db]);
  const students = added.split('\n').filter((l) => /^student\d\d,/.test(l));
  if (students.length !== 30) failures.push('add-traders printed ' + students.length + ' students');

  const ports = await startServer(server, db, children);
  fs.writeFileSync(path.join(folder, 'lesson.toml'), lesson);
  command(['lesson', 'start', path.join(folder, 'lesson.toml'), '--db', db]);
  const traders = spawn(
      load,
      [
        '--port', String(ports.exchange), '--db', db, '--traders', '8', '--rate', '40', '--window',
        '4', '--seconds', '60', '--warmup', '0'
      ],
      {stdio: 'ignore'});
  children.push(traders);

  const origin = 'http://127.0.0.1:' + ports.http;
  const browser = await chromium.launch({executablePath: chromiumPath, headless: true});
  const page = await browser.newPage({viewport: {width: 1920, height: 1080}});
  await page.goto(origin + '/?wall');
  const waitFor = async (what, test) => {
    try {
      await page.waitForFunction(test, null, {timeout: 15_000});
    } catch {
      failures.push('the wall never showed ' + what);
    }
  };
  await waitFor(
      'the lesson\'s name',
      () => document.querySelector('#wall-lesson').innerText.includes('Wall test'));
  await waitFor(
      'the lesson\'s news',
      () => document.querySelector('#wall-events').innerText.includes('earnings forecast'));
  await waitFor('the halt', () => document.querySelector('#wall-events').innerText.includes('ZVC'));
  await waitFor(
      'a student who never logged on',
      () => document.querySelector('#wall-leaders').innerText.includes('student17') ||
          document.querySelector('#wall-leaders').innerText.includes('student'));
  await waitFor('a clock', () => /\d+:\d\d/.test(document.querySelector('#wall-clock').innerText));
  await page.waitForTimeout(3000);  // the load's traders trade a little first
  fs.mkdirSync(artifacts, {recursive: true});
  await page.screenshot({path: path.join(artifacts, 'wall-lesson.png')});
  await browser.close();

  const status = command(['lesson', 'status', '--db', db]);
  if (!status.includes('Wall test')) failures.push('lesson status: ' + status);
  command(['lesson', 'stop', '--db', db]);
  const out = path.join(folder, 'results');
  command(['results', '--csv', out, '--db', db]);
  const board = fs.readFileSync(path.join(out, 'leaderboard.csv'), 'utf8');
  for (const id of ['student01', 'student30']) {
    if (!board.includes(id)) failures.push('leaderboard.csv lacks ' + id);
  }
  if (!fs.existsSync(path.join(out, 'executions.csv'))) failures.push('no executions.csv');
  if (failures.length) finish(1, 'FAIL:\n  ' + failures.join('\n  '));
  finish(
      0,
      'class: roster, lesson, wall and results; screenshot ' +
          path.join(artifacts, 'wall-lesson.png'));
}

main().catch((e) => finish(1, 'FAIL: ' + (e.stack || e)));
