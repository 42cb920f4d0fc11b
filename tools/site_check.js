// Loads every page of a built pkgdown site in headless Chromium (Debian's /usr/bin/chromium,
// driven over its DevTools pipe; no other dependency) from a local HTTP server, and fails
// unless each page has no console error, every image has loaded (naturalWidth > 0) and every
// internal link (and its #anchor) resolves. Requests to other hosts are blocked and counted:
// the check runs offline, so the template's CDN scripts and fonts cannot load, and errors
// that name only their missing globals are counted apart. Screenshots of the home page, one
// reference page and one article at 1280 px go to OUTDIR.
// Usage: node tools/site_check.js SITE_DIR OUTDIR
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');

const [site, outdir] = process.argv.slice(2).map((p) => path.resolve(p));
const shots = { 'home.png': 'index.html', 'reference.png': 'reference/qx_ph.html',
                'article.png': 'articles/getting-started.html' };
// Globals of the template's CDN scripts: an error naming one of them comes from a blocked script.
const cdnGlobals = /\b(headroom|Toc|ClipboardJS|Fuse|Mark|autocomplete|MathJax)\b/;

function pages(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? pages(p) : e.name.endsWith('.html') ? [p] : [];
  });
}

const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript',
                '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json',
                '.xml': 'application/xml', '.woff': 'font/woff', '.woff2': 'font/woff2' };
function serve() {
  const server = http.createServer((req, res) => {
    let file = path.join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      // the browser asks for /favicon.ico by itself; a site without one answers it empty
      res.writeHead(req.url === "/favicon.ico" ? 204 : 404); res.end(); return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// One Chromium over --remote-debugging-pipe: JSON messages ended by NUL on fds 3 and 4.
function browser(profile) {
  const args = ['--headless', '--remote-debugging-pipe', '--disable-gpu', '--no-first-run',
                '--hide-scrollbars', '--disable-extensions', '--disable-background-networking',
                `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // its own process group, so that its helper processes end with it
  const proc = spawn('/usr/bin/chromium', args, { detached: true,
                                                  stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  let id = 0, buffer = '';
  const waiting = new Map(), listeners = [];
  proc.stdio[4].on('data', (chunk) => {
    buffer += chunk.toString();
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (msg.id && waiting.has(msg.id)) {
        const { ok, fail } = waiting.get(msg.id);
        waiting.delete(msg.id);
        msg.error ? fail(new Error(JSON.stringify(msg.error))) : ok(msg.result);
      } else listeners.forEach((f) => f(msg));
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((ok, fail) => {
    waiting.set(++id, { ok, fail });
    proc.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
  return { proc, send, on: (f) => listeners.push(f) };
}

async function main() {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(outdir, 'profile-'));
  const b = browser(profile);
  const { targetId } = await b.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await b.send('Target.attachToTarget', { targetId, flatten: true });
  const s = (method, params) => b.send(method, params, sessionId);
  let events = [], blocked = 0;
  b.on((msg) => { if (msg.sessionId === sessionId) events.push(msg); });
  await s('Page.enable'); await s('Runtime.enable'); await s('Log.enable'); await s('Network.enable');
  // Requests to the local server go on; every other one fails as blocked.
  b.on((m) => {
    if (m.sessionId !== sessionId || m.method !== 'Fetch.requestPaused') return;
    const local = m.params.request.url.startsWith(origin);
    if (!local) blocked++;
    s(local ? 'Fetch.continueRequest' : 'Fetch.failRequest',
      local ? { requestId: m.params.requestId }
            : { requestId: m.params.requestId, errorReason: 'BlockedByClient' }).catch(() => {});
  });
  await s('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
  await s('Emulation.setDeviceMetricsOverride', { width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false });

  const files = pages(site);
  const ids = new Map(), links = [], failures = [];
  let images = 0, cdnErrors = 0;
  const offline = new Set();
  for (const file of files) {
    const rel = path.relative(site, file).split(path.sep).join('/');
    events = [];
    const loaded = new Promise((ok) => b.on((m) => { if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') ok(); }));
    await s('Page.navigate', { url: `${origin}/${rel}` });
    await Promise.race([loaded, new Promise((ok) => setTimeout(ok, 15000))]);
    await new Promise((ok) => setTimeout(ok, 300));
    const { result } = await s('Runtime.evaluate', { returnByValue: true, expression: `(() => ({
      images: [...document.images].map((i) => ({ src: i.currentSrc || i.src, ok: i.complete && i.naturalWidth > 0 })),
      links: [...document.querySelectorAll('a[href]')].map((a) => a.href),
      ids: [...document.querySelectorAll('[id]')].map((e) => e.id).concat([...document.querySelectorAll('a[name]')].map((a) => a.name))
    }))()` });
    const page = result.value;
    ids.set(rel, new Set(page.ids));
    images += page.images.length;
    page.images.filter((i) => !i.ok).forEach((i) => failures.push(`${rel}: image not loaded: ${i.src}`));
    page.links.forEach((href) => links.push({ from: rel, href }));
    const external = (url) => url && !url.startsWith(origin) && !url.startsWith('data:');
    for (const e of events) {
      let text = null, url = null;
      if (e.method === 'Runtime.consoleAPICalled' && e.params.type === 'error')
        text = e.params.args.map((a) => a.value ?? a.description).join(' ');
      else if (e.method === 'Runtime.exceptionThrown')
        text = (e.params.exceptionDetails.exception || {}).description || e.params.exceptionDetails.text;
      else if (e.method === 'Log.entryAdded' && e.params.entry.level === 'error') {
        text = e.params.entry.text; url = e.params.entry.url;
      }
      if (text === null) continue;
      if (external(url) || (!url && cdnGlobals.test(text) && /not defined|not a function/.test(text))) {
        cdnErrors++;
        offline.add(text.split('\n')[0].replace(origin, '') + (url ? ` (${url.replace(origin, '')})` : ''));
      }
      else failures.push(`${rel}: console error: ${text}${url ? ` (${url})` : ''}`);
    }
    const shot = Object.keys(shots).find((k) => shots[k] === rel);
    if (shot) {
      const { data } = await s('Page.captureScreenshot', { format: 'png', captureBeyondViewport: false });
      fs.writeFileSync(path.join(outdir, shot), Buffer.from(data, 'base64'));
    }
  }
  let internal = 0;
  for (const { from, href } of links) {
    if (!href.startsWith(origin)) continue;
    internal++;
    const u = new URL(href);
    let rel = decodeURIComponent(u.pathname).replace(/^\//, '');
    if (rel === '' || rel.endsWith('/')) rel += 'index.html';
    const target = path.join(site, rel);
    if (!fs.existsSync(target)) { failures.push(`${from}: broken link: ${rel}`); continue; }
    const anchor = decodeURIComponent(u.hash.slice(1));
    if (anchor && ids.has(rel) && !ids.get(rel).has(anchor))
      failures.push(`${from}: link to a missing anchor: ${rel}#${anchor}`);
  }
  console.log(`site-check: ${files.length} pages, ${images} images, ${internal} internal links ` +
              `(${links.length - internal} external, not followed); ${blocked} requests to other ` +
              `hosts blocked (offline), ${cdnErrors} console errors from those; ${failures.length} failures`);
  failures.forEach((f) => console.log(`  ${f}`));
  console.log(`offline errors, not failures (${offline.size} distinct):`);
  [...offline].sort().forEach((t) => console.log(`  ${t}`));
  console.log(`screenshots: ${Object.keys(shots).map((k) => path.join(outdir, k)).join(', ')}`);
  const gone = new Promise((ok) => b.proc.on('exit', ok));
  process.kill(-b.proc.pid, 'SIGTERM');
  await gone;
  // the helpers may still write to the profile for a moment after the browser has exited
  fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  server.close();
  process.exit(failures.length ? 1 : 0);
}
main().catch((e) => { console.error(e); process.exit(2); });
