// Load of browsers on the market page: N pollers, each asking for /api/market once a second as
// the page does, for S seconds; prints requests answered and their latency percentiles. Run it
// beside zve-load to see what the polling costs trading.
// Usage: node poll_load.mjs HTTP_PORT [POLLERS=50] [SECONDS=10]
const [port, pollers = "50", seconds = "10"] = process.argv.slice(2);
const url = "http://127.0.0.1:" + port + "/api/market";
const until = Date.now() + Number(seconds) * 1000;
const times = [];
let failed = 0;

async function poller(offset) {
  await new Promise((r) => setTimeout(r, offset));
  while (Date.now() < until) {
    const start = performance.now();
    try {
      const response = await fetch(url, { cache: "no-store" });
      await response.text();
      if (response.ok) times.push(performance.now() - start); else failed++;
    } catch {
      failed++;
    }
    await new Promise((r) => setTimeout(r, Math.max(0, 1000 - (performance.now() - start))));
  }
}

await Promise.all(Array.from({ length: Number(pollers) }, (_, i) => poller((i * 1000) / Number(pollers))));
times.sort((a, b) => a - b);
const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2) : "-");
console.log(`${times.length} answers, ${failed} failed; ms p50 ${at(0.5)} p99 ${at(0.99)} max ${at(1)}`);
