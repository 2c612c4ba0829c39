// What the browser tests run against: the helper executable started as a process with a SoftHSM2
// demo token and the fake PKCS#11 module (whose readers the test describes in a file), and small
// static servers for the page.
import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const demoPin = '246810';
// Headless Chromium as the tests start it: nothing of its own reaches the network.
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
];

export function findChromium() {
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // next one
    }
  }
  return '';
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const {port} = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// A SoftHSM2 token made by the project's demo-token script in a state directory of its own.
export function makeDemoToken(dir) {
  const made = spawnSync('bash', [path.join(repoRoot, 'scripts/demo-token.sh')], {
    env: {...process.env, XDG_STATE_HOME: dir, NUVARIDOKEL_DEMO_PIN: demoPin},
    encoding: 'utf8',
  });
  if (made.status !== 0) throw new Error(`demo-token.sh failed: ${made.stderr}`);
  return {
    conf: made.stdout.trim(),
    rootCertificate: path.join(dir, 'NuvariDokel/demo-token/demo-root.crt'),
    label: 'Nuvari DOKEL Demo',
  };
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Serves web/ on 127.0.0.1 at port; over https when tls holds a key and a certificate.
export async function serveWeb(port, tls = undefined) {
  const webDir = path.join(repoRoot, 'web');
  const serve = (request, response) => {
    let file = path.normalize(path.join(webDir, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!file.startsWith(webDir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    if (file.endsWith(path.sep)) file = path.join(file, 'index.html');
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream'});
      response.end(data);
    });
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

// One request to the helper from this process, with the given headers (and body: a POST).
export function rawRequest(port, pathName, headers = {}, body = undefined) {
  return new Promise((resolve, reject) => {
    const method = body === undefined ? 'GET' : 'POST';
    const request = http.request({host: '127.0.0.1', port, path: pathName, headers, method}, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () =>
        resolve({status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString()}),
      );
    });
    request.on('error', reject);
    request.end(body);
  });
}

export class HelperProcess {
  // A copy of the executable with its own appsettings.json; its state directory, the fake
  // module's slot file and a stand-in xdg-open (no test opens a real browser) live in dir.
  constructor(dir, {token, allowedOrigins}) {
    this.dir = dir;
    this.slotsFile = path.join(dir, 'fake-slots.txt');
    this.token = token;
    this.allowedOrigins = allowedOrigins;
    this.output = '';
    fs.mkdirSync(path.join(dir, 'bin'), {recursive: true});
    fs.mkdirSync(path.join(dir, 'fakebin'), {recursive: true});
    for (const name of ['DOKEL_HELPER_EXE', 'DOKEL_FAKE_PKCS11_MODULE']) {
      if (!process.env[name]) throw new Error(`${name} must name the built file (ctest sets it)`);
    }
    this.exe = path.join(dir, 'bin', 'nuvaridokel-helper');
    fs.copyFileSync(process.env.DOKEL_HELPER_EXE, this.exe);
    fs.chmodSync(this.exe, 0o755);
    fs.writeFileSync(path.join(dir, 'fakebin', 'xdg-open'), '#!/bin/sh\nexit 0\n', {mode: 0o755});
    this.setSlots([]);
  }

  // The fake module's readers: [{slotId, reader, card}] (card: a label, or absent).
  setSlots(slots) {
    const text = slots.map((s) => [s.slotId, s.reader, ...(s.card ? [s.card] : [])].join('\t')).join('\n');
    const temporary = `${this.slotsFile}.tmp`;
    fs.writeFileSync(temporary, text + '\n');
    fs.renameSync(temporary, this.slotsFile);
  }

  async start() {
    for (let attempt = 0; attempt < 5; ++attempt) {
      this.port = await freePort();
      fs.writeFileSync(
        path.join(this.dir, 'bin', 'appsettings.json'),
        JSON.stringify({
          NuvariDokelService: {
            Port: this.port,
            Pkcs11LibPaths: [process.env.DOKEL_FAKE_PKCS11_MODULE],
            AllowedOrigins: this.allowedOrigins,
            AutoUpdate: false,
          },
        }),
      );
      const env = {...process.env};
      for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
      Object.assign(env, {
        LOCALAPPDATA: path.join(this.dir, 'appdata'),
        SOFTHSM2_CONF: this.token.conf,
        DOKEL_FAKE_PKCS11_SLOTS: this.slotsFile,
        PATH: `${path.join(this.dir, 'fakebin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      });
      this.child = spawn(this.exe, [], {env, stdio: ['ignore', 'pipe', 'pipe']});
      this.child.stdout.on('data', (d) => (this.output += d));
      this.child.stderr.on('data', (d) => (this.output += d));
      this.exited = once(this.child, 'exit');
      if (await this.#serving()) return;
      await this.stop();
    }
    throw new Error(`the helper did not start:\n${this.output}`);
  }

  // Waits until the helper answers its health route, or has ended (a port taken in between).
  async #serving() {
    let ended = false;
    this.exited.then(() => (ended = true));
    for (let i = 0; i < 600 && !ended; ++i) {
      try {
        const answer = await rawRequest(this.port, '/api/health', {Host: `127.0.0.1:${this.port}`});
        if (answer.status === 200) return true;
      } catch {
        // not listening yet
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return false;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    await this.exited;
  }
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// `openssl cms -verify` of a detached signature against the demo root.
export function verifyWithOpenssl(sgnPath, contentPath, rootCertificate) {
  const result = spawnSync(
    'openssl',
    ['cms', '-verify', '-binary', '-inform', 'DER', '-in', sgnPath, '-content', contentPath,
      '-CAfile', rootCertificate, '-purpose', 'any', '-out', '/dev/null'],
    {encoding: 'utf8'},
  );
  return {ok: result.status === 0, output: `${result.stdout}${result.stderr}`};
}
