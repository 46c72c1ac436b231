'use strict';
// A static server on loopback for the page's files, with the content-security policy the window
// sends, so that a page that breaks the policy breaks in the tests too.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const UI_DIR = process.env.VORNIK_UI_DIR || path.resolve(__dirname, '../../app/ui');

// The window's policy; the command channel's origin stands for whatever the shell gives it.
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self' ipc: http://ipc.localhost; base-uri 'none'; form-action 'none'; " +
  "frame-ancestors 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

const FILES = ['index.html', 'app.css', 'i18n.js', 'app.js'];

function serve() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\//, '');
    if (name === 'favicon.ico') {  // the browser asks on its own; the page has none
      res.writeHead(204);
      res.end();
      return;
    }
    if (!FILES.includes(name)) {
      res.writeHead(404, { 'Content-Security-Policy': CSP });
      res.end();
      return;
    }
    const body = fs.readFileSync(path.join(UI_DIR, name));
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)],
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { serve, CSP, UI_DIR };
