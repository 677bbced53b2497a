// Signs in the way a person in a browser would: follows the authorization URL through the
// provider's redirects, keeping its cookies, until the provider redirects to the loopback
// listener of the core, then requests that URL once.
//
//   node browser.mjs URL
//
// TQ_BROWSER_LOG, when set, names a file to which every URL opened is appended, one a line.
// Exits 0 once the loopback listener has answered; 1 with the reason on stderr otherwise.

import { appendFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';

const kMaxHops = 20;

function get(url, cookies) {
  const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
  const headers = cookies.size ? { cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; ') } : {};
  return new Promise((resolve, reject) => {
    const outgoing = send(url, { headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ response, body: Buffer.concat(chunks).toString() }));
      response.on('error', reject);
    });
    outgoing.on('error', reject);
    outgoing.end();
  });
}

// One jar for the provider's one host: its cookies have distinct names, so paths can be ignored.
function keepCookies(response, cookies) {
  for (const line of response.headers['set-cookie'] ?? []) {
    const [pair] = line.split(';');
    const at = pair.indexOf('=');
    const value = pair.slice(at + 1);
    const expired = /;\s*expires=Thu, 01 Jan 1970/i.test(line);
    if (expired || value === '') cookies.delete(pair.slice(0, at));
    else cookies.set(pair.slice(0, at), value);
  }
}

function isLoopbackRedirect(url) {
  return url.protocol === 'http:' && url.hostname === '127.0.0.1';
}

async function signIn(start) {
  const cookies = new Map();
  let url = new URL(start);
  for (let hop = 0; hop < kMaxHops; hop += 1) {
    if (isLoopbackRedirect(url)) {
      await get(url, new Map());
      return;
    }
    const { response, body } = await get(url, cookies);
    keepCookies(response, cookies);
    const { location } = response.headers;
    if (response.statusCode < 300 || response.statusCode >= 400 || !location) {
      throw new Error(`stopped at ${url} with status ${response.statusCode}: ${body.slice(0, 500)}`);
    }
    url = new URL(location, url);
  }
  throw new Error(`more than ${kMaxHops} redirects`);
}

const [start] = process.argv.slice(2);
if (process.env.TQ_BROWSER_LOG) appendFileSync(process.env.TQ_BROWSER_LOG, `${start}\n`);
try {
  await signIn(start);
} catch (error) {
  console.error(`browser: ${error.message}`);
  process.exit(1);
}
