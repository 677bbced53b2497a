// An OpenID Connect provider for the core's sign-in tests, over TLS.
//
//   node provider.mjs --cert server.pem --key server.key --client-id ID
//                     [--host 127.0.0.1] [--port 0] [--issuer URL] [--legacy]
//                     [--access-ttl 3600] [--refresh-ttl 86400]
//                     [--subject staff-1] [--name NAME] [--email ADDRESS]
//
// It listens on --host (an IPv4 address) at --port. The issuer is --issuer read relative to
// "https://HOST:PORT": by default that origin itself; "/oidc" puts the issuer at that path
// there, and a whole URL such as "https://acme-auth.zarvel.app/oidc" names it outright, for a
// host name that leads to this address. The provider serves everything under the issuer's path
// (discovery at ISSUER/.well-known/openid-configuration); other paths are answered 404.
//
// One public native client: PKCE S256 required, loopback redirects to http://127.0.0.1 on any
// port with the path /callback, authorization_code and refresh_token grants, refresh tokens
// rotated at every use. The one staff member signs in and consents without a form, so a browser
// only has to follow redirects while keeping cookies.
//
// By default the endpoints live under ISSUER/oidc/... and discovery names them, so a client
// that ignores discovery fails. With --legacy the discovery document is missing (404) and the
// endpoints sit at the library's fixed layout under the issuer: /auth, /token,
// /token/revocation.
//
// Protocol on stdout, one line each: "port N" once listening; "armed" after a "hold" command;
// "held" when a token request is being held. Commands on stdin, one a line: "hold" holds the
// next token request until "release". Other stdout lines are the library's notices. The
// provider exits when stdin closes, so it never outlives the test that started it.

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import Provider from 'oidc-provider';

const { values: options } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    'client-id': { type: 'string' },
    host: { type: 'string', default: '127.0.0.1' },
    port: { type: 'string', default: '0' },
    issuer: { type: 'string', default: '/' },
    legacy: { type: 'boolean', default: false },
    'access-ttl': { type: 'string', default: '3600' },
    'refresh-ttl': { type: 'string', default: '86400' },
    subject: { type: 'string', default: 'staff-1' },
    name: { type: 'string', default: 'Pat Example' },
    email: { type: 'string', default: 'pat@example.test' },
  },
});
for (const required of ['cert', 'key', 'client-id']) {
  if (!options[required]) {
    console.error(`provider.mjs: --${required} is required`);
    process.exit(2);
  }
}

const modernRoutes = {
  authorization: '/oidc/authorize',
  token: '/oidc/token',
  revocation: '/oidc/revoke',
  jwks: '/oidc/jwks',
  userinfo: '/oidc/me',
  end_session: '/oidc/session/end',
};

function signingKey() {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  return { ...privateKey.export({ format: 'jwk' }), use: 'sig', alg: 'RS256' };
}

function account(accountId) {
  return {
    accountId,
    async claims() {
      return {
        sub: accountId, name: options.name, email: options.email, email_verified: true,
      };
    },
  };
}

// The library builds the interaction's address without the path it is served under.
function configuration(mountPath) {
  return {
    interactions: { url: (ctx, interaction) => `${mountPath}/interaction/${interaction.uid}` },
    clients: [{
      client_id: options['client-id'],
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: ['http://127.0.0.1/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    }],
    pkce: { methods: ['S256'], required: () => true },
    claims: { openid: ['sub'], profile: ['name'], email: ['email', 'email_verified'] },
    // The core reads the staff member's name and e-mail from the ID token.
    conformIdTokenClaims: false,
    // The core asks for offline_access without prompt=consent, which the library would drop.
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: true,
    ttl: {
      AccessToken: Number(options['access-ttl']),
      RefreshToken: Number(options['refresh-ttl']),
      AuthorizationCode: 300,
      IdToken: 3600,
      Interaction: 300,
      Session: 86400,
      Grant: 86400,
    },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
    },
    findAccount: async (ctx, id) => account(id),
    jwks: { keys: [signingKey()] },
    cookies: { keys: [randomBytes(32).toString('hex')] },
    routes: options.legacy ? {} : modernRoutes,
  };
}

// Signs the staff member in at the first prompt and grants what the client asked for at the
// second; each answer redirects back into the authorization flow.
async function interact(provider, ctx) {
  const { prompt, params, session, grantId } = await provider.interactionDetails(ctx.req, ctx.res);
  if (prompt.name === 'login') {
    await provider.interactionFinished(ctx.req, ctx.res, { login: { accountId: options.subject } });
    return;
  }
  const grant = grantId
    ? await provider.Grant.find(grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  const { details } = prompt;
  if (details.missingOIDCScope) grant.addOIDCScope(details.missingOIDCScope.join(' '));
  if (details.missingOIDCClaims) grant.addOIDCClaims(details.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(details.missingResourceScopes ?? {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  await provider.interactionFinished(ctx.req, ctx.res, { consent: { grantId: await grant.save() } }, {
    mergeWithLastSubmission: true,
  });
}

// Holds one token request on the test's command, so that a test can act (for instance rotate
// the stored token as another process would) while the core waits for the answer.
function tokenHold() {
  let armed = false;
  let release = null;
  return {
    arm() {
      armed = true;
      console.log('armed');
    },
    release() {
      release?.();
      release = null;
    },
    async waitIfArmed() {
      if (!armed) return;
      armed = false;
      await new Promise((resolve) => {
        release = resolve;
        console.log('held');
      });
    },
  };
}

const hold = tokenHold();
const tokenPath = options.legacy ? '/token' : modernRoutes.token;

function issuerAt(port) {
  const url = new URL(options.issuer, `https://${options.host}:${port}`);
  return url.href.replace(/\/+$/, '');
}

// Hands the provider the requests under its path with that path taken off, as a framework
// mounting it there would; the library finds the path again in originalUrl.
function mounted(mountPath, callback) {
  return (req, res) => {
    const { pathname } = new URL(req.url, 'https://provider');
    const inside = pathname === mountPath || pathname.startsWith(`${mountPath}/`);
    if (!inside) {
      res.writeHead(404).end();
      return;
    }
    const rest = req.url.slice(mountPath.length);
    req.originalUrl = req.url;
    req.url = rest.startsWith('/') ? rest : `/${rest}`;
    callback(req, res);
  };
}

const server = createServer({ cert: readFileSync(options.cert), key: readFileSync(options.key) });
server.listen(Number(options.port), options.host, () => {
  const { port } = server.address();
  const issuer = issuerAt(port);
  const mountPath = new URL(issuer).pathname.replace(/\/+$/, '');
  const provider = new Provider(issuer, configuration(mountPath));
  provider.use(async (ctx, next) => {
    if (options.legacy && ctx.path === '/.well-known/openid-configuration') {
      ctx.status = 404;
      return;
    }
    if (ctx.method === 'GET' && /^\/interaction\/[^/]+$/.test(ctx.path)) {
      await interact(provider, ctx);
      return;
    }
    if (ctx.path === tokenPath) await hold.waitIfArmed();
    await next();
  });
  server.on('request', mountPath ? mounted(mountPath, provider.callback()) : provider.callback());
  console.log(`port ${port}`);
});

const commands = createInterface({ input: process.stdin });
commands.on('line', (line) => {
  if (line === 'hold') hold.arm();
  else if (line === 'release') hold.release();
});
commands.on('close', () => process.exit(0));
