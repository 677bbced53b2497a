// A Socket.IO endpoint that misbehaves on command, for the tests of the core's Socket.IO
// client: a bare WebSocket server (the package ws, which socket.io brings) on 127.0.0.1 over
// TLS at the path "/rt/", speaking just enough Engine.IO 4 and Socket.IO 5 to open a link and
// then sending whatever frames it is told to, however large or deep.
//
//   node hostile.mjs --cert server.pem --key server.key [--port 0]
//
// Each connection is sent the Engine.IO handshake ("0" and the open data), and each namespace
// it joins is confirmed. Protocol on stdout, one line each: "port N" once listening;
// "connected" per WebSocket; "joined NAMESPACE" per namespace connect packet; "closed" when a
// WebSocket ends; "ok" after each command. Commands on stdin, one a line:
//   open JSON             the Engine.IO open data for later connections
//   frame TEXT            sends TEXT as a frame to every connection
//   deep NS NAME DEPTH    sends the event NAME to namespace NS with one argument nested DEPTH
//                         arrays deep
// The server exits when stdin closes, so it never outlives the test that started it.

import { WebSocketServer } from 'ws';

import { httpsFromCommandLine, say, serve } from './test_peer.mjs';

let openData = JSON.stringify({ sid: 's-1', upgrades: [], pingInterval: 25000, pingTimeout: 20000, maxPayload: 1e6 });

const https = httpsFromCommandLine('hostile.mjs');
const sockets = new WebSocketServer({ server: https.server, path: '/rt/', maxPayload: 64 * 1024 * 1024 });

sockets.on('connection', (socket) => {
  say('connected');
  socket.send(`0${openData}`);
  socket.on('message', (data) => {
    const text = data.toString();
    // "40/staff,{...}": a namespace connect packet inside an Engine.IO message.
    const join = /^40(\/[^,]*)?,?/.exec(text);
    if (join) {
      const namespace = join[1] ?? '/';
      say(`joined ${namespace}`);
      socket.send(`40${namespace === '/' ? '' : `${namespace},`}{"sid":"n-1"}`);
    }
  });
  socket.on('close', () => say('closed'));
});

function sendToAll(text) {
  for (const socket of sockets.clients) socket.send(text);
}

function run(line) {
  const [command, ...rest] = line.split(' ');
  switch (command) {
    case 'open':
      openData = rest.join(' ');
      break;
    case 'frame':
      sendToAll(rest.join(' '));
      break;
    case 'deep': {
      const [namespace, name, depth] = rest;
      const nested = '['.repeat(Number(depth)) + ']'.repeat(Number(depth));
      sendToAll(`42${namespace},${JSON.stringify([name]).slice(0, -1)},${nested}]`);
      break;
    }
    default:
      console.error(`hostile.mjs: unknown command ${line}`);
  }
}

serve(https, run);
