// What the realtime peers share: their command line (--cert, --key and --port), their lines on
// stdout, and their commands on stdin, one a line, each answered with "ok". A peer exits when
// stdin closes, so it never outlives the test that started it.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

export const say = (line) => process.stdout.write(`${line}\n`);

// The HTTPS server of the command line's certificate, and the port it is to listen on.
export function httpsFromCommandLine(script, handler) {
  const { values: options } = parseArgs({
    options: {
      cert: { type: 'string' },
      key: { type: 'string' },
      port: { type: 'string', default: '0' },
    },
  });
  for (const required of ['cert', 'key']) {
    if (!options[required]) {
      console.error(`${script}: --${required} is required`);
      process.exit(2);
    }
  }
  const server = createServer({ cert: readFileSync(options.cert), key: readFileSync(options.key) }, handler);
  return { server, port: Number(options.port) };
}

// Runs each line of stdin through `run`, then says "ok"; listens, then says "port N".
export function serve({ server, port }, run) {
  createInterface({ input: process.stdin })
    .on('line', (line) => {
      run(line);
      say('ok');
    })
    .on('close', () => process.exit(0));
  server.listen(port, '127.0.0.1', () => say(`port ${server.address().port}`));
}
