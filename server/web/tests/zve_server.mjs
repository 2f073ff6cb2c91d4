// The real zve-server for the browser tests: started on ports of the system's choice, which it
// names in its first log lines. What each test does with it is the test's own.
import {spawn} from 'node:child_process';

// Starts `server serve` on db (always open) and resolves to its {exchange, http} ports; the
// child goes into children, for the test to stop.
export function startServer(server, db, children) {
  return new Promise((resolve, reject) => {
    const child = spawn(
        server,
        ['serve', '--db', db, '--exchange-port', '0', '--http-port', '0', '--hours', 'always'],
        {stdio: ['ignore', 'ignore', 'pipe']});
    children.push(child);
    let log = '';
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const m = log.match(/exchange port (\d+), http port (\d+)/);
      if (m) resolve({exchange: Number(m[1]), http: Number(m[2])});
    });
    child.on('exit', (code) => reject(new Error('zve-server exited with ' + code + ':\n' + log)));
  });
}
