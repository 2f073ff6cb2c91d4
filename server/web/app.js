// The market page's script: polls the read-only API once a second and draws the board, the
// books, the trades, the leaderboard, the news and the market's state. Nothing is fetched from
// anywhere but the server that served the page.
"use strict";

const $ = (id) => document.getElementById(id);
const money = (cents) => (cents / 100).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const time = (ms) => new Date(ms).toISOString().substring(11, 19);

function cell(tag, text, cls) {
  const e = document.createElement(tag);
  e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function row(values, classes) {
  const tr = document.createElement("tr");
  values.forEach((v, i) => tr.appendChild(cell("td", v, classes && classes[i])));
  return tr;
}

// A line through the day's prices, scaled to the box.
function chart(points) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 100 40");
  svg.setAttribute("preserveAspectRatio", "none");
  if (points.length < 2) return svg;
  const prices = points.map((p) => p[1]);
  const lo = Math.min(...prices), hi = Math.max(...prices);
  const t0 = points[0][0], t1 = points[points.length - 1][0];
  const x = (t) => (t1 > t0 ? ((t - t0) / (t1 - t0)) * 100 : 0);
  const y = (p) => (hi > lo ? 38 - ((p - lo) / (hi - lo)) * 36 : 20);
  const line = document.createElementNS(ns, "polyline");
  line.setAttribute("points", points.map((p) => x(p[0]).toFixed(2) + "," + y(p[1]).toFixed(2)).join(" "));
  line.setAttribute("fill", "none");
  line.setAttribute("stroke", prices[prices.length - 1] >= prices[0] ? "#3fb950" : "#f85149");
  line.setAttribute("stroke-width", "1.5");
  line.setAttribute("vector-effect", "non-scaling-stroke");
  svg.appendChild(line);
  return svg;
}

function drawBoard(instruments) {
  const board = $("board");
  board.replaceChildren(...instruments.map((i) => {
    const card = cell("div", "", "card");
    card.dataset.symbol = i.symbol;
    const dir = i.change > 0 ? "up" : i.change < 0 ? "down" : "";
    const head = cell("div", "", "row");
    head.append(cell("span", i.symbol, "sym"), cell("span", i.halted ? "HALTED" : "", "halted"));
    const change = (i.change > 0 ? "+" : "") + money(i.change);
    const figures = cell("div", "", "row");
    figures.append(cell("span", money(i.last), "last " + dir), cell("span", change, "change " + dir));
    const quote = cell("div", "", "row");
    quote.append(cell("span", "bid " + money(i.bid), "bid"), cell("span", "ask " + money(i.ask), "ask"));
    const volume = cell("div", "", "row");
    volume.append(cell("span", "volume"), cell("span", i.volume.toLocaleString("en-US"), "volume"));
    card.append(head, figures, quote, volume, chart(i.chart));
    return card;
  }));
}

// Each book's five best levels a side: bids and asks side by side, best first.
function drawBooks(books) {
  $("books").replaceChildren(...Object.keys(books).map((symbol) => {
    const b = books[symbol];
    const box = cell("div", "", "book");
    box.dataset.symbol = symbol;
    box.appendChild(cell("h2", symbol));
    const table = document.createElement("table");
    const head = document.createElement("thead");
    head.appendChild(row(["Bid size", "Bid", "Ask", "Ask size"]));
    const body = document.createElement("tbody");
    for (let k = 0; k < 5; k++) {
      const bid = b.bids[k], ask = b.asks[k];
      body.appendChild(row([bid ? bid.shares.toLocaleString("en-US") : "", bid ? money(bid.price) : "",
                            ask ? money(ask.price) : "", ask ? ask.shares.toLocaleString("en-US") : ""],
                           ["bid", "bid", "ask", "ask"]));
    }
    table.append(head, body);
    box.appendChild(table);
    return box;
  }));
}

function drawTables(data) {
  $("trades").tBodies[0].replaceChildren(...data.trades.slice(0, 15).map((t) =>
    row([time(t.time), t.symbol, t.shares.toLocaleString("en-US"), money(t.price)])));
  $("leaders").tBodies[0].replaceChildren(...data.leaders.map((l) =>
    row([String(l.rank), l.id !== undefined ? l.id : "#" + l.number, money(l.equity)])));
  $("news").replaceChildren(...data.news.map((n) => cell("li", n)));
}

function wait(ms) {
  const h = Math.floor(ms / 3600000), m = Math.floor((ms % 3600000) / 60000), s = Math.floor((ms % 60000) / 1000);
  return (h ? h + " h " : "") + m + " min " + s + " s";
}

function drawState(state) {
  const e = $("state");
  e.textContent = state.state + (state.halted.length && state.state === "open" ? " (halted: " + state.halted.join(", ") + ")" : "");
  e.className = "state " + state.state;
  const next = state.next_change === null ? "open around the clock"
    : (state.next_is === "close" ? "closes in " : "opens in ") + wait(state.next_change - state.now);
  $("clock").textContent = time(state.now) + " UTC, " + next;
}

async function refresh() {
  try {
    const response = await fetch("/api/market", { cache: "no-store" });
    if (!response.ok) throw new Error("HTTP " + response.status);
    const data = await response.json();
    drawBoard(data.instruments);
    drawBooks(data.books);
    drawTables(data);
    drawState(data.state);
    $("status").textContent = "Updated " + time(data.state.now) + " UTC; updates every second.";
  } catch (error) {
    $("status").textContent = "No answer from the exchange (" + error.message + "); trying again.";
  }
}

refresh();
setInterval(refresh, 1000);
