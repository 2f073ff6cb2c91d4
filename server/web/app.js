// The market page's script: polls the read-only API and draws one of two views. The market view
// (/) shows the board, the books, the trades, the leaderboard, the news, the market's state and a
// box for a running lesson; the wall view (/?wall) shows a lesson's clock and events, the board
// and every trader's standing in type big enough for a classroom. Nothing is fetched from
// anywhere but the server that served the page, and the server's text only ever goes in as text.
'use strict';

const $ = (id) => document.getElementById(id);
const money = (cents) =>
    (cents / 100).toLocaleString('en-US', {minimumFractionDigits: 2, maximumFractionDigits: 2});
const signed = (cents) => (cents > 0 ? '+' : '') + money(cents);
const direction = (value) => (value > 0 ? 'up' : value < 0 ? 'down' : '');
const time = (ms) => new Date(ms).toISOString().substring(11, 19);
const onWall = new URLSearchParams(location.search).has('wall');

function cell(tag, text, cls) {
  const e = document.createElement(tag);
  e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function row(values, classes) {
  const tr = document.createElement('tr');
  values.forEach((v, i) => tr.appendChild(cell('td', v, classes && classes[i])));
  return tr;
}

// The price axis for prices lo..hi (cents): a step of 1, 2 or 5 times a power of ten (never
// under a cent), widened to whole steps so that a tick sits at either end; 3 to 6 ticks. A flat
// line still gets a scale of about a percent around its price. Labels show cents unless every
// step is a whole number of dollars.
function priceScale(lo, hi) {
  if (hi - lo < 2) {
    const pad = Math.max(1, Math.round(Math.abs(lo) * 0.005));
    lo -= pad;
    hi += pad;
  }
  const rough = (hi - lo) / 4;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = Math.max(1, Math.round([1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough)));
  const bottom = Math.floor(lo / step) * step, top = Math.ceil(hi / step) * step;
  const ticks = [];
  for (let t = bottom; t <= top; t += step) ticks.push(t);
  return {bottom, top, ticks, decimals: step % 100 === 0 ? 0 : 2};
}

function priceLabel(cents, decimals) {
  return (cents / 100)
      .toLocaleString('en-US', {minimumFractionDigits: decimals, maximumFractionDigits: decimals});
}

// The labels beside the chart, in HTML so that the stretched drawing does not stretch them.
function scaleColumn(scale) {
  const column = cell('div', '', 'scale');
  const labels = scale.ticks.map((t) => priceLabel(t, scale.decimals));
  column.style.width = Math.max(...labels.map((l) => l.length)) + 0.6 + 'ch';
  scale.ticks.forEach((t, i) => {
    const label = cell('span', labels[i]);
    label.style.top = ((scale.top - t) / (scale.top - scale.bottom)) * 100 + '%';
    column.appendChild(label);
  });
  return column;
}

function svgElement(name, attributes) {
  const e = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [key, value] of Object.entries(attributes)) e.setAttribute(key, value);
  return e;
}

// A line through the day's prices over a labelled price scale with a grid line at each tick.
function chart(points) {
  const box = cell('div', '', 'chart');
  const svg = svgElement('svg', {viewBox: '0 0 100 100', preserveAspectRatio: 'none'});
  if (points.length === 0) {
    box.appendChild(svg);
    return box;
  }
  const prices = points.map((p) => p[1]);
  const scale = priceScale(Math.min(...prices), Math.max(...prices));
  const t0 = points[0][0], t1 = points[points.length - 1][0];
  const x = (t) => (t1 > t0 ? ((t - t0) / (t1 - t0)) * 100 : 0);
  const y = (p) => ((scale.top - p) / (scale.top - scale.bottom)) * 100;
  for (const t of scale.ticks) {
    svg.appendChild(svgElement('line', {
      x1: 0,
      x2: 100,
      y1: y(t),
      y2: y(t),
      class: 'grid',
      'vector-effect': 'non-scaling-stroke'
    }));
  }
  if (points.length > 1) {
    svg.appendChild(svgElement('polyline', {
      points: points.map((p) => x(p[0]).toFixed(2) + ',' + y(p[1]).toFixed(2)).join(' '),
      fill: 'none',
      stroke: prices[prices.length - 1] >= prices[0] ? '#3fb950' : '#f85149',
      'stroke-width': '1.5',
      'vector-effect': 'non-scaling-stroke'
    }));
  }
  box.append(scaleColumn(scale), svg);
  return box;
}

function card(i) {
  const box = cell('div', '', 'card');
  box.dataset.symbol = i.symbol;
  const dir = direction(i.change);
  const head = cell('div', '', 'row');
  head.append(cell('span', i.symbol, 'sym'), cell('span', i.halted ? 'HALTED' : '', 'halted'));
  const figures = cell('div', '', 'row');
  figures.append(
      cell('span', money(i.last), 'last ' + dir), cell('span', signed(i.change), 'change ' + dir));
  const quote = cell('div', '', 'row');
  quote.append(
      cell('span', 'bid ' + money(i.bid), 'bid'), cell('span', 'ask ' + money(i.ask), 'ask'));
  const volume = cell('div', '', 'row');
  volume.append(cell('span', 'volume'), cell('span', i.volume.toLocaleString('en-US'), 'volume'));
  box.append(head, figures, quote, volume, chart(i.chart));
  return box;
}

function drawBoard(target, instruments) { target.replaceChildren(...instruments.map(card)); }

// Each book's five best levels a side: bids and asks side by side, best first.
function drawBooks(books) {
  $('books').replaceChildren(...Object.keys(books).map((symbol) => {
    const b = books[symbol];
    const box = cell('div', '', 'book');
    box.dataset.symbol = symbol;
    box.appendChild(cell('h2', symbol));
    const table = document.createElement('table');
    const head = document.createElement('thead');
    head.appendChild(row(['Bid size', 'Bid', 'Ask', 'Ask size']));
    const body = document.createElement('tbody');
    for (let k = 0; k < 5; k++) {
      const bid = b.bids[k], ask = b.asks[k];
      body.appendChild(row(
          [
            bid ? bid.shares.toLocaleString('en-US') : '', bid ? money(bid.price) : '',
            ask ? money(ask.price) : '', ask ? ask.shares.toLocaleString('en-US') : ''
          ],
          ['bid', 'bid', 'ask', 'ask']));
    }
    table.append(head, body);
    box.appendChild(table);
    return box;
  }));
}

function drawTables(data) {
  $('trades').tBodies[0].replaceChildren(...data.trades.slice(0, 15).map(
      (t) => row([time(t.time), t.symbol, t.shares.toLocaleString('en-US'), money(t.price)])));
  $('leaders').tBodies[0].replaceChildren(...data.leaders.map(
      (l) => row([String(l.rank), l.id !== undefined ? l.id : '#' + l.number, money(l.equity)])));
  $('news').replaceChildren(...data.news.map((n) => cell('li', n)));
}

function wait(ms) {
  const h = Math.floor(ms / 3600000), m = Math.floor((ms % 3600000) / 60000),
        s = Math.floor((ms % 60000) / 1000);
  return (h ? h + ' h ' : '') + m + ' min ' + s + ' s';
}

function drawState(target, state) {
  target.textContent = state.state +
      (state.halted.length && state.state === 'open' ?
           ' (halted: ' + state.halted.join(', ') + ')' :
           '');
  target.className = 'state ' + state.state;
}

function drawMarket(data) {
  drawBoard($('board'), data.instruments);
  drawBooks(data.books);
  drawTables(data);
  drawState($('state'), data.state);
  const next = data.state.next_change === null ?
      'open around the clock' :
      (data.state.next_is === 'close' ? 'closes in ' : 'opens in ') +
          wait(data.state.next_change - data.state.now);
  $('clock').textContent = time(data.state.now) + ' UTC, ' + next;
  $('status').textContent = 'Updated ' + time(data.state.now) + ' UTC; updates every second.';
}

// The exchange's clock at the last answer: the wall's clock while no lesson runs.
let marketNow = null;

function drawWallMarket(data) {
  drawBoard($('wall-board'), data.instruments);
  drawState($('wall-state'), data.state);
  marketNow = data.state.now;
}

// ---- The lesson: its last answer, and its clock run on between answers.

let lesson = {data: {active: false}, seenAt: 0};

function keepLesson(data, at) { lesson = {data: data || {active: false}, seenAt: at}; }

const minutesSeconds = (s) => Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');

// Elapsed and left in whole seconds, run on from the last answer while the lesson runs.
function lessonTimes(now) {
  const d = lesson.data;
  const since = d.active ? Math.max(0, Math.floor((now - lesson.seenAt) / 1000)) : 0;
  const run = Math.min(since, d.left_s);
  return {elapsed: d.elapsed_s + run, left: d.left_s - run};
}

function eventItem(e) {
  const item = cell('li', '', 'event');
  item.dataset.kind = e.kind;
  item.append(cell('span', e.at, 'at'), cell('span', e.kind, 'kind'), cell('span', e.text, 'text'));
  return item;
}

// The events newest first, at most `count` of them.
function drawEvents(target, count) {
  const events = (lesson.data.events || []).slice(-count).reverse();
  target.replaceChildren(...events.map(eventItem));
}

function shownLesson() { return lesson.data.active || lesson.data.ended; }

function drawLessonBox(now) {
  const box = $('lesson');
  box.hidden = !lesson.data.active;
  if (box.hidden) return;
  const t = lessonTimes(now);
  $('lesson-name').textContent = 'Lesson ' + lesson.data.number + ': ' + lesson.data.name;
  $('lesson-clock').textContent = minutesSeconds(t.elapsed) + ' of ' +
      minutesSeconds(lesson.data.minutes * 60) + ', ' + minutesSeconds(t.left) + ' left';
  drawEvents($('lesson-events'), 50);
}

function drawWallLesson(now) {
  const d = lesson.data;
  if (!shownLesson()) {
    $('wall-lesson').textContent = 'Zelvar Exchange';
    $('wall-clock').textContent = marketNow === null ? '' : time(marketNow);
    $('wall-clock-note').textContent = marketNow === null ? '' : 'UTC';
    $('wall-events').replaceChildren();
    return;
  }
  const t = lessonTimes(now);
  $('wall-lesson').textContent = 'Lesson ' + d.number + ': ' + d.name;
  $('wall-clock').textContent = minutesSeconds(t.elapsed);
  $('wall-clock-note').textContent = 'of ' + minutesSeconds(d.minutes * 60) +
      (d.active ? ', ' + minutesSeconds(t.left) + ' left' : ', ended');
  drawEvents($('wall-events'), 4);
}

// ---- The wall's leaderboard: every trader, with the change of P&L over the last minute as this
// page saw it, paged when the traders do not all fit.

const minute = 60000;
const pageEvery = 8000;
const pnlSeen = new Map();  // trader -> [{at, pnl}], oldest first, reaching just past a minute

const traderKey = (t) => (t.id !== undefined ? t.id : '#' + t.number);

// Records this poll's P&L and gives the change since the newest poll at least a minute old (or
// since the first poll, while the page has watched for less than a minute).
function pnlChange(key, pnl, at) {
  const seen = pnlSeen.get(key) || [];
  seen.push({at, pnl});
  while (seen.length > 1 && seen[1].at <= at - minute) seen.shift();
  pnlSeen.set(key, seen);
  return pnl - seen[0].pnl;
}

function standingRow(t, change) {
  const tr = document.createElement('tr');
  tr.dataset.trader = traderKey(t);
  const who = cell('td', '', 'who');
  if (t.id !== undefined) {
    who.append(cell('span', t.id, 'id'), cell('span', t.name || '', 'name'));
  } else {
    who.append(cell('span', '#' + t.number, 'id'));
  }
  tr.append(
      cell('td', String(t.rank), 'rank'), who, cell('td', money(t.equity_cents), 'equity'),
      cell('td', signed(t.pnl_cents), 'pnl ' + direction(t.pnl_cents)),
      cell('td', signed(change), 'change ' + direction(change)));
  return tr;
}

// The lesson the P&L counts from: a new lesson resets every account, so the changes start over
// instead of showing the reset as a minute's loss.
let pnlLesson;

function drawResults(data, at) {
  const traders = data ? data.traders : [];
  const counting = data && data.lesson ? data.lesson.number : null;
  if (counting !== pnlLesson) pnlSeen.clear();
  pnlLesson = counting;
  const changes = traders.map((t) => pnlChange(traderKey(t), t.pnl_cents, at));
  $('wall-leaders')
      .tBodies[0]
      .replaceChildren(...traders.map((t, i) => standingRow(t, changes[i])));
  const present = new Set(traders.map(traderKey));
  for (const key of pnlSeen.keys()) {
    if (!present.has(key)) pnlSeen.delete(key);  // a trader no longer listed is not remembered
  }
}

// Shows the rows that fit the leaderboard's box, a page at a time, turning every few seconds.
function pageStandings(now) {
  const rows = [...$('wall-leaders').tBodies[0].rows];
  rows.forEach((r) => {
    r.hidden = false;
  });
  if (rows.length === 0) {
    $('wall-page').textContent = '';
    return;
  }
  const room =
      $('wall-standings').getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
  const perPage = Math.max(1, Math.floor(room / rows[0].getBoundingClientRect().height));
  const pages = Math.ceil(rows.length / perPage);
  const page = Math.floor(now / pageEvery) % pages;
  rows.forEach((r, i) => {
    r.hidden = Math.floor(i / perPage) !== page;
  });
  $('wall-page').textContent = pages > 1 ? 'page ' + (page + 1) + ' of ' + pages : '';
}

// ---- Polling. Each source is asked on its own period; an answer draws its part, a failure
// keeps the part as it was and the page says it is reconnecting until every source answers. An
// optional source that the server does not have (a 404) draws as empty: no lesson, no results.

// A source's JSON; null when the server has no such source (404); throws on any other failure.
async function fetchJson(path) {
  const response = await fetch(path, {cache: 'no-store', signal: AbortSignal.timeout(5000)});
  if (response.status === 404) return null;
  if (!response.ok) throw new Error('HTTP ' + response.status);
  return response.json();
}

const sources = onWall ?
    [
      {path: '/api/market', every: 1000, draw: drawWallMarket},
      {path: '/api/lesson', every: 1000, draw: keepLesson, optional: true},
      {path: '/api/results', every: 1000, draw: drawResults, optional: true}
    ] :
    [
      {path: '/api/market', every: 1000, draw: drawMarket},
      {path: '/api/lesson', every: 5000, draw: keepLesson, optional: true}
    ];
sources.forEach((s) => {
  s.askedAt = -Infinity;
  s.failure = null;
});

async function ask(source, at) {
  source.askedAt = at;
  try {
    const data = await fetchJson(source.path);
    if (data === null && !source.optional) throw new Error('HTTP 404');
    source.draw(data, at);
    source.failure = null;
  } catch (error) {
    source.failure = error.message;
  }
}

function drawLink() {
  const failure = sources.map((s) => s.failure).find((f) => f !== null);
  $(onWall ? 'wall-link' : 'link').hidden = failure === undefined;
  if (failure !== undefined && !onWall) {
    $('status').textContent = 'Reconnecting: no answer from the exchange (' + failure +
        '); the page shows its last answer.';
  }
}

let polling = false;

async function refresh() {
  if (polling) return;  // a slow answer is not asked for again on top of itself
  polling = true;
  const at = Date.now();
  try {
    await Promise.all(
        sources.filter((s) => at - s.askedAt >= s.every - 100).map((s) => ask(s, at)));
    if (onWall) {
      drawWallLesson(at);
      pageStandings(at);
    } else {
      drawLessonBox(at);
    }
    drawLink();
    document.body.dataset.drawnAt = at;  // the poll last drawn, for a watcher to wait on
  } finally {
    polling = false;
  }
}

// The wall is laid out for 1920x1080 and scaled to the screen it is on, its box stretched to the
// screen's shape, so that a smaller projector shows the same picture rather than a cut one.
function fitWall() {
  const wall = $('wall');
  const scale = Math.min(innerWidth / 1920, innerHeight / 1080);
  wall.style.zoom = scale;
  wall.style.width = Math.floor(innerWidth / scale) + 'px';
  wall.style.height = Math.floor(innerHeight / scale) + 'px';
}

$(onWall ? 'wall' : 'market-view').hidden = false;
$(onWall ? 'market-view' : 'wall').hidden = true;
document.body.classList.toggle('on-wall', onWall);
if (onWall) {
  fitWall();
  addEventListener('resize', () => {
    fitWall();
    pageStandings(Date.now());
  });
}
refresh();
setInterval(refresh, 1000);
