// The wall view (/?wall) and the market view's lesson box, checked in the browser against a
// running zve-server whose /api/market is real while /api/lesson and /api/results come from the
// fixtures below. The page's clock is Playwright's, so a minute of polls takes no real minute.
// Each check returns the faults it found, as lines that name the case.
import path from 'node:path';

const wallSize = {
  width: 1920,
  height: 1080
};
const start = Date.UTC(2026, 0, 5, 14, 0, 0);  // a whole number of the wall's page turns
const up = 'rgb(63, 185, 80)', down = 'rgb(248, 81, 73)';

const lessonRunning = {
  active: true,
  number: 3,
  name: 'Earnings surprise',
  minutes: 20,
  elapsed_s: 125,
  left_s: 1075,
  ended: false,
  events: [
    {at_s: 3, at: '0:03', kind: 'news', text: 'ZVN beats its earnings forecast by 30%'},
    {at_s: 5, at: '0:05', kind: 'shock', text: 'ZVN fair value +10%'}
  ],
};
const lessonEnded = {
  ...lessonRunning,
  active: false,
  ended: true,
  elapsed_s: 1200,
  left_s: 0
};

// 30 traders, richest first: ALICE ahead, BOB behind, and ZED, who never logged on, last with the
// balance the lesson gave everyone. One name is markup, which must show as its characters.
function standings(alicePnl) {
  const traders = [];
  for (let k = 0; k < 30; k++) {
    traders.push({
      rank: k + 1,
      id: 'T' + String(k + 1).padStart(2, '0'),
      name: 'Trader ' + (k + 1),
      equity_cents: 10_000_000 + (15 - k) * 1000,
      pnl_cents: (15 - k) * 1000,
      trades: 3,
      shares: 100,
      connected: true
    });
  }
  traders[0] = {
    ...traders[0],
    id: 'ALICE',
    name: 'Alice Smith',
    equity_cents: 10_000_000 + alicePnl,
    pnl_cents: alicePnl
  };
  traders[1] = {
    ...traders[1],
    id: 'BOB',
    name: '<b>Bob</b>',
    pnl_cents: -250_00,
    equity_cents: 10_000_000 - 250_00
  };
  traders[29] = {
    rank: 30,
    id: 'ZED',
    name: 'Zed Never',
    equity_cents: 10_000_000,
    pnl_cents: 0,
    trades: 0,
    shares: 0,
    connected: false
  };
  return {lesson: {number: 3, name: 'Earnings surprise'}, traders};
}

// Serves the two fixtures from `answers` (changed by the caller as the test goes on); one left
// undefined is a server without that endpoint.
async function routeFixtures(page, answers) {
  for (const [name, path] of [['lesson', '**/api/lesson'], ['results', '**/api/results']]) {
    await page.route(
        path,
        (route) => answers[name] === undefined ?
            route.fulfill({status: 404, body: 'Not Found'}) :
            route.fulfill({contentType: 'application/json', body: JSON.stringify(answers[name])}));
  }
}

// A new page on the clock that the test moves, opened at `url` once it shows its first picture.
async function openPage(browser, origin, url, viewport, answers) {
  const page = await browser.newPage({viewport});
  await page.clock.install({time: start});
  await routeFixtures(page, answers);
  await page.goto(origin + url);
  await page.clock.pauseAt(start + 16_000);
  await page.waitForFunction(
      () => document.querySelectorAll('.card .chart .scale span').length > 0, null,
      {polling: 50, timeout: 10_000});
  return page;
}

// The page's clock moves on by `ms`, and the poll that it brings is drawn.
async function poll(page, ms = 1000) {
  const due = (await page.evaluate(() => Date.now())) + ms;
  await page.clock.fastForward(ms);
  await page.waitForFunction(
      (t) => Number(document.body.dataset.drawnAt) >= t, due, {polling: 50, timeout: 5000});
}

// Faults of layout: anything outside the viewport, a box whose content spills, a figure cut short.
function layoutFaults() {
  const faults = [];
  const w = window.innerWidth, h = window.innerHeight;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '');
  if (document.documentElement.scrollWidth > w || document.documentElement.scrollHeight > h) {
    faults.push(
        'page scrolls: ' + document.documentElement.scrollWidth + 'x' +
        document.documentElement.scrollHeight);
  }
  for (const e of document.querySelectorAll('#wall *')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5)
      faults.push(name(e) + ' outside the screen');
  }
  for (const e of document.querySelectorAll('#wall .card, .wall-events, .wall-standings')) {
    if (e.scrollHeight > e.clientHeight + 1)
      faults.push(name(e) + ' spills by ' + (e.scrollHeight - e.clientHeight) + ' px');
  }
  for (const e of document.querySelectorAll(
           '.wall-leaders td:not(.who), #wall .card .row span, #wall-clock')) {
    if (e.scrollWidth > e.clientWidth + 1) faults.push(name(e) + ' cut short: ' + e.textContent);
  }
  return faults.slice(0, 8);
}

// The leaderboard's visible rows, by trader, with each cell's text and colour.
function visibleRows() {
  return [...document.querySelectorAll('#wall-leaders tbody tr')]
      .filter((r) => !r.hidden)
      .map((r) => ({
             trader: r.dataset.trader,
             cells:
                 [...r.cells].map((c) => ({text: c.textContent, color: getComputedStyle(c).color})),
           }));
}

async function checkLessonCases(browser, origin) {
  const faults = [];
  const cases = [
    {
      name: 'running',
      lesson: lessonRunning,
      title: 'Lesson 3: Earnings surprise',
      clock: '2:05',
      note: 'of 20:00, 17:55 left',
      events: ['0:05shockZVN fair value +10%', '0:03newsZVN beats its earnings forecast by 30%']
    },
    {
      name: 'ended',
      lesson: lessonEnded,
      title: 'Lesson 3: Earnings surprise',
      clock: '20:00',
      note: 'of 20:00, ended',
      events: ['0:05shockZVN fair value +10%', '0:03newsZVN beats its earnings forecast by 30%']
    },
    {
      name: 'no lesson',
      lesson: {active: false},
      title: 'Zelvar Exchange',
      clock: /^\d\d:\d\d:\d\d$/,
      note: 'UTC',
      events: []
    },
    {
      name: 'a server without lessons',
      lesson: undefined,
      title: 'Zelvar Exchange',
      clock: /^\d\d:\d\d:\d\d$/,
      note: 'UTC',
      events: []
    },
  ];
  for (const c of cases) {
    const page = await openPage(
        browser, origin, '/?wall', wallSize, {lesson: c.lesson, results: standings(1234_00)});
    const shown = await page.evaluate(
        () => ({
          title: document.getElementById('wall-lesson').textContent,
          clock: document.getElementById('wall-clock').textContent,
          note: document.getElementById('wall-clock-note').textContent,
          events: [...document.querySelectorAll('#wall-events li')].map((e) => e.textContent),
          cards: document.querySelectorAll('#wall-board .card').length,
          rows: document.querySelectorAll('#wall-leaders tbody tr').length,
          reconnecting: !document.getElementById('wall-link').hidden,
        }));
    const clockOk = c.clock instanceof RegExp ? c.clock.test(shown.clock) : shown.clock === c.clock;
    if (shown.title !== c.title) faults.push(c.name + ': title ' + JSON.stringify(shown.title));
    if (!clockOk) faults.push(c.name + ': clock ' + JSON.stringify(shown.clock));
    if (shown.note !== c.note) faults.push(c.name + ': clock note ' + JSON.stringify(shown.note));
    if (JSON.stringify(shown.events) !== JSON.stringify(c.events))
      faults.push(c.name + ': events ' + JSON.stringify(shown.events));
    if (shown.reconnecting) faults.push(c.name + ': says reconnecting');
    if (shown.cards !== 4 || shown.rows !== 30)
      faults.push(c.name + ': ' + shown.cards + ' cards, ' + shown.rows + ' leaderboard rows');
    await page.close();
  }
  return faults;
}

// The running lesson's clock goes on between answers, and stops at the lesson's end.
async function checkClockRunsOn(browser, origin) {
  const faults = [];
  const answers = {lesson: lessonRunning, results: standings(0)};
  const page = await openPage(browser, origin, '/?wall', wallSize, answers);
  await page.unroute('**/api/lesson');
  await page.route('**/api/lesson', (route) => route.abort());
  const seconds = (text) => Number(text.split(':')[0]) * 60 + Number(text.split(':')[1]);
  const before = seconds(await page.textContent('#wall-clock'));
  await poll(page, 3000);
  const clock = await page.textContent('#wall-clock');
  if (seconds(clock) !== before + 3) faults.push('clock 3 s after ' + before + ' s: ' + clock);
  await poll(page, 2000 * 1000);
  const last = await page.textContent('#wall-clock-note');
  if (await page.textContent('#wall-clock') !== '20:00' || !last.includes('0:00 left'))
    faults.push('clock past the end: ' + last);
  await page.close();
  return faults;
}

async function checkSizes(page) {
  const faults = [];
  const sizes = await page.evaluate(() => {
    const px = (sel) => [...document.querySelectorAll(sel)].map(
        (e) => parseFloat(getComputedStyle(e).fontSize));
    return {
      last: px('#wall .card .last'),
      bidAsk: px('#wall .card .bid, #wall .card .ask'),
      rows: px('#wall-leaders tbody td'),
      events: px('#wall-events li'),
      clock: px('#wall-clock')
    };
  });
  for (const [part, list] of Object.entries(sizes)) {
    if (list.length === 0) faults.push('no ' + part + ' on the wall');
    if (Math.min(...list) < 28) faults.push(part + ' type ' + Math.min(...list) + ' px, under 28');
  }
  if (sizes.clock[0] <= Math.max(...sizes.last, ...sizes.rows) * 1.5)
    faults.push('clock ' + sizes.clock[0] + ' px is not much bigger than the rest');
  return faults;
}

// Every chart's labels: 3 to 6 of them, evenly spaced in a step of 1, 2 or 5 times a power of
// ten, top to bottom, spanning the prices drawn.
async function checkScales(page, where) {
  const charts = await page.evaluate(
      (root) => [...document.querySelectorAll(root + ' .card')].map(
          (c) => ({
            symbol: c.dataset.symbol,
            labels: [...c.querySelectorAll('.scale span')].map(
                (s) => ({text: s.textContent, y: s.getBoundingClientRect().top})),
          })),
      where);
  const faults = [];
  for (const c of charts) {
    const values = c.labels.map((l) => Math.round(parseFloat(l.text.replace(/,/g, '')) * 100));
    const steps = values.slice(1).map((v, i) => v - values[i]);
    const step = steps[0];
    const mantissa = step / 10 ** Math.floor(Math.log10(step));
    const name = where + ' ' + c.symbol + ' scale ' + c.labels.map((l) => l.text).join(' ');
    if (values.length < 3 || values.length > 6)
      faults.push(name + ': ' + values.length + ' labels');
    else if (!steps.every((s) => s === step) || ![1, 2, 5].includes(mantissa))
      faults.push(name + ': uneven or odd steps');
    if (!c.labels.every((l, i) => i === 0 || l.y < c.labels[i - 1].y))
      faults.push(name + ': not drawn bottom to top');
  }
  if (charts.length !== 4) faults.push(where + ': ' + charts.length + ' charts');
  return faults;
}

// The leaderboard page by page: each fits, and together they show every trader once.
async function checkPaging(page) {
  const faults = [];
  const seen = new Map();
  const label = await page.textContent('#wall-page');
  const pages = Number((label.match(/of (\d+)/) || [0, 1])[1]);
  if (pages < 2) faults.push('30 traders on one page at 28 px: ' + label);
  for (let p = 0; p < pages; p++) {
    for (const r of await page.evaluate(visibleRows)) seen.set(r.trader, r);
    const layout = await page.evaluate(layoutFaults);
    if (layout.length) faults.push('leaderboard page ' + (p + 1) + ': ' + layout.join('; '));
    await poll(page, 8000);
  }
  if (seen.size !== 30) faults.push('the pages showed ' + seen.size + ' of 30 traders');
  const zed = seen.get('ZED');
  const zedText = zed && zed.cells.map((c) => c.text).join('|');
  if (zedText !== '30|ZEDZed Never|100,000.00|0.00|0.00')
    faults.push('never logged on: ' + zedText);
  else if (zed.cells[3].color === up || zed.cells[3].color === down)
    faults.push('a P&L of 0 is coloured');
  const bob = seen.get('BOB');
  if (!bob || bob.cells[1].text !== 'BOB<b>Bob</b>' || bob.cells[3].color !== down) {
    faults.push('BOB behind: ' + JSON.stringify(bob));
  }
  const alice = seen.get('ALICE');
  if (!alice || alice.cells[3].text !== '+1,234.00' || alice.cells[3].color !== up)
    faults.push('ALICE ahead: ' + JSON.stringify(alice));
  if (await page.$('#wall-leaders b')) faults.push('a trader\'s name went in as markup');
  return faults;
}

// Projectors of other sizes and shapes get the same picture scaled, still within the screen; the
// 4:3 one's goes to the artefacts.
async function checkOtherScreens(page, artifacts) {
  const faults = [];
  for (const size
           of [{width: 1280, height: 720}, {width: 1024, height: 768}, {width: 1280, height: 1024},
               {width: 3840, height: 2160}]) {
    await page.setViewportSize(size);
    await poll(page);
    const layout = await page.evaluate(layoutFaults);
    if (layout.length) faults.push(size.width + 'x' + size.height + ': ' + layout.join('; '));
    if (size.width === 1024) await page.screenshot({path: path.join(artifacts, 'wall-4x3.png')});
  }
  await page.setViewportSize(wallSize);
  return faults;
}

// ALICE's change over a minute, as the page's own polls saw it.
async function checkMinuteChange(page, answers) {
  const faults = [];
  const alice = async () =>
      (await page.evaluate(visibleRows)).find((r) => r.trader === 'ALICE') ||
      (await page.evaluate(() => {
        const r = document.querySelector('#wall-leaders tr[data-trader="ALICE"]');
        return {
          cells: [...r.cells].map((c) => ({text: c.textContent, color: getComputedStyle(c).color}))
        };
      }));
  answers.results = standings(1534_00);
  const cases = [
    {after: 1000, text: '+300.00', color: up, why: 'a second after a rise, against the first poll'},
    {
      after: 30_000,
      text: '+300.00',
      color: up,
      why: 'half a minute on, the rise is within the minute'
    },
    {after: 31_000, text: '0.00', color: null, why: 'a minute after the rise, nothing moved since'},
  ];
  for (const c of cases) {
    await poll(page, c.after);
    const change = (await alice()).cells[4];
    if (change.text !== c.text ||
        (c.color ? change.color !== c.color : change.color === up || change.color === down)) {
      faults.push('1 min change ' + c.why + ': ' + change.text + ' in ' + change.color);
    }
  }
  answers.results = standings(1000_00);
  await poll(page, 1000);
  const fall = (await alice()).cells[4];
  if (fall.text !== '-534.00' || fall.color !== down)
    faults.push('1 min change after a fall: ' + fall.text + ' in ' + fall.color);
  // A new lesson resets every account: the change starts over instead of showing the reset.
  answers.results = {...standings(0), lesson: {number: 4, name: 'Next lesson'}};
  await poll(page, 1000);
  const reset = (await alice()).cells[4];
  if (reset.text !== '0.00') faults.push('1 min change after a new lesson: ' + reset.text);
  answers.results = standings(1234_00);
  return faults;
}

// A failed fetch keeps the last picture and says so; the next answer clears it.
async function checkReconnecting(page, view) {
  const faults = [];
  const link = view === 'wall' ? '#wall-link' : '#link';
  const picture = () => page.evaluate(
      () => [...document.querySelectorAll('.card')].map((e) => e.textContent).join('|'));
  const rows = () =>
      page.evaluate(() => document.querySelectorAll('#wall-leaders tbody tr').length);
  const before = await picture(), rowsBefore = await rows();
  await page.route('**/api/market', (route) => route.abort());
  await poll(page);
  if (!(await page.isVisible(link)) || (await page.textContent(link)) !== 'reconnecting')
    faults.push(view + ': no reconnecting after a failed fetch');
  if (view === 'market' && !/reconnecting/i.test(await page.textContent('#status')))
    faults.push('market: status does not say reconnecting');
  const after = await picture();
  if (!after.includes('ZVN') || after !== before || (await rows()) !== rowsBefore)
    faults.push(view + ': the last picture was lost');
  await page.unroute('**/api/market');
  await poll(page);
  if (await page.isVisible(link))
    faults.push(view + ': still reconnecting once the exchange answers');
  return faults;
}

// The tick rule for chosen ranges, in the page's own function (prices in cents).
async function checkScaleRule(page) {
  const cases = [
    {name: 'ten cents', lo: 1880, hi: 1890, labels: ['18.80', '18.85', '18.90']},
    {name: 'ten dollars', lo: 1000, hi: 2000, labels: ['10', '15', '20']},
    {name: 'flat', lo: 1234, hi: 1234, labels: ['12.25', '12.30', '12.35', '12.40']},
    {name: 'two cents', lo: 99, hi: 101, labels: ['0.99', '1.00', '1.01']},
    {
      name: 'thousands',
      lo: 100_000,
      hi: 100_700,
      labels: ['1,000', '1,002', '1,004', '1,006', '1,008']
    },
    {
      name: 'uneven ends',
      lo: 1713,
      hi: 1786,
      labels: ['17.00', '17.20', '17.40', '17.60', '17.80', '18.00']
    },
    {name: 'fractions of a cent', lo: 1000, hi: 1003, labels: ['10.00', '10.01', '10.02', '10.03']},
  ];
  const faults = [];
  for (const c of cases) {
    const labels = await page.evaluate(([lo, hi]) => {
      const s = priceScale(lo, hi);
      return s.ticks.map((t) => priceLabel(t, s.decimals));
    }, [c.lo, c.hi]);
    if (JSON.stringify(labels) !== JSON.stringify(c.labels))
      faults.push('scale ' + c.name + ': ' + labels.join(' '));
  }
  return faults;
}

export async function checkWall(browser, origin, artifacts) {
  const answers = {lesson: lessonRunning, results: standings(1234_00)};
  const page = await openPage(browser, origin, '/?wall', wallSize, answers);
  const faults = [
    ...(await page.evaluate(layoutFaults)), ...(await checkSizes(page)),
    ...(await checkScales(page, '#wall')), ...(await checkScaleRule(page))
  ];
  await page.screenshot({path: path.join(artifacts, 'wall.png')});
  faults.push(
      ...(await checkPaging(page)), ...(await checkMinuteChange(page, answers)),
      ...(await checkReconnecting(page, 'wall')), ...(await checkOtherScreens(page, artifacts)));
  await page.close();
  faults.push(
      ...(await checkLessonCases(browser, origin)), ...(await checkClockRunsOn(browser, origin)));
  return faults.map((f) => 'wall: ' + f);
}

export async function checkLessonBox(browser, origin, artifacts) {
  const faults = [];
  const answers = {lesson: lessonRunning, results: standings(0)};
  const page = await openPage(browser, origin, '/', {width: 1280, height: 900}, answers);
  const box = await page.evaluate(
      () => ({
        hidden: document.getElementById('lesson').hidden,
        head: document.querySelector('#lesson .lesson-head').textContent,
        events: [...document.querySelectorAll('#lesson-events li')].map((e) => e.textContent),
      }));
  if (box.hidden || box.head !== 'Lesson 3: Earnings surprise2:05 of 20:00, 17:55 left')
    faults.push('lesson box: ' + JSON.stringify(box));
  if (box.events.length !== 2 || !box.events[0].includes('ZVN fair value +10%'))
    faults.push('lesson box events: ' + box.events);
  await page.screenshot({path: path.join(artifacts, 'market-page-lesson.png')});
  faults.push(...(await checkScales(page, '#board')), ...(await checkReconnecting(page, 'market')));
  await page.setViewportSize({width: 390, height: 844});
  await poll(page);
  const wider = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  if (wider > 0) faults.push('with the lesson box the page is ' + wider + ' px wider than a phone');
  await page.screenshot({path: path.join(artifacts, 'market-page-lesson-phone.png')});
  answers.lesson = lessonEnded;
  await poll(page, 5000);
  if (!(await page.evaluate(() => document.getElementById('lesson').hidden)))
    faults.push('lesson box still shown after the lesson');
  await page.close();
  return faults;
}
