// The firm's realtime endpoint for the core's tests: a Socket.IO server on 127.0.0.1 over TLS
// with the path "/rt/" and the namespace "/staff", and the ticket route that opens it.
//
//   node server.mjs --cert server.pem --key server.key [--port 0]
//
// POST /realtime/ticket answers {"ticket": "t-N", "expiresInSeconds": 60} to a request that
// carries a bearer token and a device header (401 without), or the status set by "ticket".
// A namespace connection must authenticate with {"ticket": ...} naming a ticket minted here;
// each ticket opens one connection.
//
// Protocol on stdout, one line each: "port N" once listening; "ticket-request STATUS" per
// ticket request and the status it is answered with; "ticket t-N" per minted ticket;
// "connected t-N" per accepted connection; "refused REASON" per refused one; "held" when a
// connection is being held; "join JSON" per "join" event received; "left REASON" when a
// connection ends; "ok" after each command. Commands on stdin, one a line:
//   emit NAME JSON       sends the event NAME to every connection, with the values of the
//                        JSON array as its arguments
//   emit-binary NAME     sends the event NAME with a binary argument
//   flood NAME COUNT BYTES [RATE]
//                        sends the event NAME COUNT times to every connection, each with the
//                        argument {"at": BYTES characters}: RATE a second, or all at once
//                        without; writes "flooded" once the last is sent
//   close                the server ends every connection
//   ack on|off           whether "join" is acknowledged (on at start)
//   ticket STATUS        the status of later ticket requests (200 at start)
//   refuse on|off        whether connections are refused whatever their ticket
//   hold / release      hold later connections before accepting them, until "release"
// The server exits when stdin closes, so it never outlives the test that started it.

import { Server } from 'socket.io';

import { httpsFromCommandLine, say, serve } from './test_peer.mjs';

const state = {
  ticketStatus: 200,
  ack: true,
  refuse: false,
  hold: false,
  held: [],
  minted: new Set(),
  count: 0,
};

function answerTicket(request, response) {
  const authorised = /^Bearer \S+/.test(request.headers.authorization ?? '') && request.headers['x-desktop-device'];
  const status = authorised ? state.ticketStatus : 401;
  say(`ticket-request ${status}`);
  if (status !== 200) {
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify({ title: 'ticket refused' }));
    return;
  }
  state.count += 1;
  const ticket = `t-${state.count}`;
  state.minted.add(ticket);
  say(`ticket ${ticket}`);
  response.writeHead(200, { 'content-type': 'application/json' });
  response.end(JSON.stringify({ ticket, expiresInSeconds: 60 }));
}

const https = httpsFromCommandLine('server.mjs', (request, response) => {
  if (request.method === 'POST' && request.url === '/realtime/ticket') {
    request.resume();
    request.on('end', () => answerTicket(request, response));
    return;
  }
  if (request.url.startsWith('/rt/')) return; // Socket.IO's own
  response.writeHead(404);
  response.end();
});

const io = new Server(https.server, { path: '/rt/', transports: ['websocket'], pingInterval: 2000, pingTimeout: 2000 });
const staff = io.of('/staff');

function admit(socket, next) {
  const ticket = socket.handshake.auth?.ticket;
  if (state.refuse || !state.minted.has(ticket)) {
    const reason = state.refuse ? 'ticket refused' : 'unknown ticket';
    say(`refused ${reason}`);
    next(new Error(reason));
    return;
  }
  state.minted.delete(ticket);
  socket.data.ticket = ticket;
  next();
}

staff.use((socket, next) => {
  if (state.hold) {
    state.held.push(() => admit(socket, next));
    say('held');
    return;
  }
  admit(socket, next);
});

staff.on('connection', (socket) => {
  say(`connected ${socket.data.ticket}`);
  socket.on('join', (payload, ack) => {
    say(`join ${JSON.stringify(payload)}`);
    if (state.ack && typeof ack === 'function') ack({ ok: true });
  });
  socket.on('disconnect', (reason) => say(`left ${reason}`));
});

function flood(name, count, bytes, rate) {
  const argument = { at: 'x'.repeat(bytes) };
  if (!rate) {
    for (let sent = 0; sent < count; sent += 1) staff.emit(name, argument);
    say('flooded');
    return;
  }
  const tick = 10;
  const started = Date.now();
  let sent = 0;
  // Each tick catches up with the rate, however late the timer fires.
  const timer = setInterval(() => {
    const due = Math.min(count, Math.floor(((Date.now() - started) * rate) / 1000));
    for (; sent < due; sent += 1) staff.emit(name, argument);
    if (sent === count) {
      clearInterval(timer);
      say('flooded');
    }
  }, tick);
}

function run(line) {
  const [command, name, ...rest] = line.split(' ');
  switch (command) {
    case 'emit':
      staff.emit(name, ...JSON.parse(rest.join(' ')));
      break;
    case 'flood':
      flood(name, ...rest.map(Number));
      break;
    case 'emit-binary':
      staff.emit(name, Buffer.from([1, 2, 3]));
      break;
    case 'close':
      staff.disconnectSockets(true);
      break;
    case 'ack':
      state.ack = name === 'on';
      break;
    case 'ticket':
      state.ticketStatus = Number(name);
      break;
    case 'refuse':
      state.refuse = name === 'on';
      break;
    case 'hold':
      state.hold = true;
      break;
    case 'release':
      state.hold = false;
      for (const admitHeld of state.held.splice(0)) admitHeld();
      break;
    default:
      console.error(`server.mjs: unknown command ${line}`);
  }
}

serve(https, run);
