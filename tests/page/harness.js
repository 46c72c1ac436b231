'use strict';
// The page in Debian's Chromium, with a stand-in for the window's `invoke` that plays the answers a
// test writes and records every call. One browser per test file, one fresh context per page.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { serve } = require('./serve');

const CHROMIUM = process.env.VORNIK_CHROMIUM || '/usr/bin/chromium';
// How long a wait for the page or its calls may take: a bound for a machine busy with other
// tests, not an expected time (a wait ends as soon as its condition holds).
const WAIT_MS = 60000;
const ARTEFACTS = process.env.VORNIK_ARTEFACTS || path.join(os.tmpdir(), `vornik-page-artefacts-${process.pid}`);

const APP_INFO = {
  name: 'Vornik VPN',
  version: '0.9.2',
  build: '81bd5a66',
  copyright: 'Copyright © 2026 Vornik',
  workspace_base: 'vornik.id',
  brand: 'Vornik',
};

// What the window answers for every service command while the service is not running.
const SERVICE_DOWN = 'the window could not ask the service: The VPN service is not running. Reinstall the app, '
  + 'or start the service as root with "systemctl start vornik-vpn".';

// ---- Records as the service sends them ----

function profile(over = {}) {
  return {
    id: 'a0000001',
    label: 'Acme',
    typed: 'acme',
    server: 'https://v-acme.vornik.id',
    workspace: 'acme',
    username: 'dina',
    word: 'idle',
    sites: 0,
    last_connected_at: Math.floor(Date.now() / 1000),
    signed_in: true,
    current: true,
    ...over,
  };
}

// A signed-in, disconnected status of one profile unless `over` says otherwise.
function status(over = {}) {
  const profiles = over.profiles || [profile()];
  const cur = profiles.find((p) => p.current) || null;
  return {
    signed_in: true,
    server: cur ? cur.server : '',
    username: cur ? cur.username : '',
    state: 'disconnected',
    message: '',
    message_code: '',
    must_change_password: false,
    address: '',
    sites: [],
    collisions: [],
    collided: [],
    rx_bytes: 0,
    tx_bytes: 0,
    handshake_age: -1,
    auto_connect: false,
    version: '0.9.2',
    profiles,
    current: cur ? cur.id : '',
    label: cur ? cur.label : '',
    other_account: false,
    message_args: {},
    ...over,
  };
}

// The status of a failure to ask the service: every member empty, false or zero.
function emptyStatus() {
  return status({ signed_in: false, server: '', username: '', state: '', version: '', profiles: [], current: '', label: '' });
}

function answer(st, extra = {}) {
  return { ok: true, message: '', code: '', args: {}, ask: '', note: null, status: st, ...extra };
}

function failure(st, code, message, args = {}, ask = '') {
  return { ok: false, message, code, args, ask, note: null, status: st };
}

// A rejection of the invocation, as the shell gives it: a plain text.
function rejection(text) {
  return { __reject: text };
}

// A form check as the window gives it, for the few names and hosts the tests type.
function formCheck(args) {
  if (args.kind === 'own') {
    const host = args.host.trim().toLowerCase();
    if (!host) return refusal('server_empty', "Type the VPN server's address.");
    if (!/^[a-z0-9.-]+\.[a-z]+$|^\d+\.\d+\.\d+\.\d+$/.test(host)) {
      return refusal('server_not_address', 'That is not a server address.');
    }
    const port = args.port.trim();
    if (port && !(/^\d{1,5}$/.test(port) && +port >= 1 && +port <= 65535)) {
      return refusal('port_rule', 'The port is a number from 1 to 65535.');
    }
    const typed = !port || +port === 443 ? host : `${host}:${+port}`;
    return { ok: true, typed, server: `https://${typed}`, host: '', code: '', message: '' };
  }
  const name = args.workspace.trim().toLowerCase();
  if (!name) return refusal('ws_empty', "Type your workspace's name.");
  if (!/^[a-z0-9-]{3,30}$/.test(name)) {
    return refusal('ws_rule', 'A workspace name is 3 to 30 letters, digits and hyphens.');
  }
  const host = `v-${name}.vornik.id`;
  return { ok: true, typed: name, server: `https://${host}`, host, code: '', message: '' };
}

function refusal(code, message) {
  return { ok: false, typed: '', server: '', host: '', code, message };
}

function formOf(args) {
  const m = /^https:\/\/v-([a-z0-9-]+)\.vornik\.id$/.exec(args.server);
  if (m) return { kind: 'ws', workspace: m[1], host: '', port: '' };
  const rest = args.server.replace(/^https:\/\//, '').toLowerCase();
  const hp = /^(.*):(\d+)$/.exec(rest);
  return hp ? { kind: 'own', workspace: '', host: hp[1], port: hp[2] }
    : { kind: 'own', workspace: '', host: rest, port: '443' };
}

// ---- The stand-in service behind `invoke` ----

class StandIn {
  constructor() {
    this.status = status();
    this.calls = [];
    this.handlers = {};
    this.waiters = [];
  }

  // Answers `name` with `fn(args)` from now on: a value, a rejection(), or a promise of either.
  on(name, fn) {
    this.handlers[name] = fn;
  }

  async handle(name, args) {
    this.calls.push({ name, args });
    this.waiters = this.waiters.filter((w) => !w.check());
    let value;
    if (this.handlers[name]) value = await this.handlers[name](args);
    else if (name === 'app_info') value = APP_INFO;
    else if (name === 'set_tray') value = null;
    else if (name === 'form_check') value = formCheck(args);
    else if (name === 'form_of') value = formOf(args);
    else value = answer(this.status);
    if (value && value.__reject !== undefined) return { reject: value.__reject };
    return { value };
  }

  // The answer of a command that changes the service: later polls see the same status.
  becomes(st, extra = {}) {
    this.status = st;
    return answer(st, extra);
  }

  // Holds every later poll unanswered, so that nothing redraws the page behind a test's back.
  holdPolls() {
    this.on('status', () => new Promise(() => {}));
  }

  // Every later poll waits for the test to answer it (`answerPoll`), so that a test decides when a
  // status arrives, for instance between a press and a release.
  holdEachPoll() {
    this.asked = [];
    this.on('status', () => new Promise((resolve) => { this.asked.push(resolve); }));
  }

  // Answers the oldest held poll with `value` (an answer or a failure; by default an answer with
  // the stand-in's status), waiting first for the page to ask, and resolves once the page has drawn
  // it: a drawn status and a failed poll both tell the tray. A rejection() is handed over at once;
  // the test waits for what it brings.
  async answerPoll(value = null) {
    while (this.asked.length === 0) await this.waitFor('status', this.named('status').length);
    const resolve = this.asked.shift();
    const given = value || answer(this.status);
    const trays = this.named('set_tray').length;
    resolve(given);
    if (given.__reject === undefined) await this.waitFor('set_tray', trays);
  }

  named(name) {
    return this.calls.filter((c) => c.name === name);
  }

  lastOf(name) {
    const list = this.named(name);
    return list.length ? list[list.length - 1] : null;
  }

  // Resolves with the first call of `name` after the first `after` of them (and, given `where`,
  // the first such call whose arguments it accepts).
  waitFor(name, after = 0, timeoutMs = WAIT_MS, where = null) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const list = this.named(name).slice(after).filter((c) => !where || where(c.args));
        if (list.length > 0) {
          clearTimeout(timer);
          resolve(list[0]);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => reject(new Error(`no call of ${name} within ${timeoutMs} ms`)), timeoutMs);
      if (!check()) this.waiters.push({ check });
    });
  }

  // Resolves at the next poll's answer being drawn: after the next `status` call.
  async nextPoll() {
    const seen = this.named('status').length;
    await this.waitFor('status', seen);
  }
}

// ---- Browser and page ----

let server = null;

async function launch() {
  server = await serve();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return browser;
}

async function shutdown(browser) {
  if (browser) await browser.close();
  if (server) await server.close();
  server = null;
}

// Opens the page in a fresh context. Options: `locale` (the web view's language), `width` (the
// window's width, 400 px unless given), `storage` ("throws" for a local storage that throws),
// `stored` (a stored language), `service` (a StandIn prepared beforehand), `status` (the status the
// service answers), `wait` (a CSS selector to wait for; default: any view shown).
async function open(browser, options = {}) {
  const service = options.service || new StandIn();
  if (options.status) service.status = options.status;
  const context = await browser.newContext({
    locale: options.locale || 'en-US',
    viewport: { width: options.width || 400, height: 700 },
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  await page.exposeFunction('__standInInvoke', (name, args) => service.handle(name, args));
  await page.addInitScript(({ storage, stored }) => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
    if (storage === 'throws') {
      Object.defineProperty(window, 'localStorage', {
        get() { throw new DOMException('storage is off', 'SecurityError'); },
      });
    } else if (stored) {
      window.localStorage.setItem('lang', stored);
    }
    window.invoke = (name, args) => window.__standInInvoke(name, args === undefined ? {} : args)
      .then((r) => ('reject' in r ? Promise.reject(r.reject) : r.value));
  }, { storage: options.storage || null, stored: options.stored || null });
  await page.goto(server.url);
  if (options.wait !== null) {
    await page.locator(options.wait || 'section.view:not(.hidden)').first().waitFor();
  }
  return { page, service, context, problems };
}

// Closes the page's context after checking that nothing broke the policy and no script failed.
async function close(opened) {
  const violations = await opened.page.evaluate(() => window.__violations);
  await opened.context.close();
  assert.deepEqual(violations, [], 'content-security policy violations');
  assert.deepEqual(opened.problems, [], 'script errors');
}

// ---- Reading the page ----

async function text(page, selector) {
  return (await page.locator(selector).textContent()).trim();
}

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

async function shownView(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('section.view')].filter((v) => !v.classList.contains('hidden'));
    return shown.map((v) => v.id).join(',');
  });
}

// Waits until `fn` (run in the page with `arg`) is true.
async function until(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 20 });
}

async function untilText(page, selector, expected) {
  await until(page, ([sel, want]) => {
    const el = document.querySelector(sel);
    return el && el.textContent.trim() === want;
  }, [selector, expected]);
}

async function untilView(page, id) {
  await until(page, (want) => {
    const el = document.getElementById(want);
    return el && !el.classList.contains('hidden');
  }, id);
}

// A deferred answer: the test decides when a command's answer arrives.
function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// Keeps what the window shows as `name`.png; `whole` takes the whole page, also below the window.
async function screenshot(page, name, whole = false) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const file = path.join(ARTEFACTS, `${name}.png`);
  await page.screenshot({ path: file, fullPage: whole });
  return file;
}

// What runs out of its box: the document's width when it is wider than the window (the page would
// scroll sideways), and every shown element whose content is wider than the element itself. Input
// boxes, which scroll their own text, and a line meant to be cut with an ellipsis are left out.
async function sideways(page) {
  return page.evaluate(() => {
    const name = (el) => (el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
    const boxes = [];
    for (const el of document.querySelectorAll('body *')) {
      if (el.getClientRects().length === 0 || el.clientWidth === 0) continue;
      if (el.closest('input, select, textarea')) continue;
      if (getComputedStyle(el).textOverflow === 'ellipsis') continue;
      if (el.scrollWidth > el.clientWidth + 1) boxes.push(`${name(el)} ${el.scrollWidth} > ${el.clientWidth}`);
    }
    const doc = document.documentElement;
    return { document: doc.scrollWidth > window.innerWidth ? doc.scrollWidth : 0, boxes };
  });
}

// From the main view, opens the add form through the picker and sends an account that the profile
// `name` already uses, the stand-in refusing it as a duplicate with the status `st`.
async function sendDuplicate(page, service, st, name) {
  await page.click('#picker');
  await page.click('#b-menu-add');
  await untilView(page, 'v-add');
  await page.fill('#a-ws', 'beta');
  await page.fill('#a-user', 'budi');
  await page.fill('#a-pass', 'pw');
  service.on('add_profile', () => failure(st, 'profile_duplicate', `The profile ${name} already uses this account.`, { name }));
  await page.click('#b-add');
}

module.exports = {
  WAIT_MS,
  APP_INFO,
  SERVICE_DOWN,
  StandIn,
  answer,
  close,
  deferred,
  emptyStatus,
  failure,
  formCheck,
  launch,
  open,
  profile,
  rejection,
  screenshot,
  sendDuplicate,
  shownView,
  shutdown,
  sideways,
  status,
  text,
  until,
  untilText,
  untilView,
  visible,
};
