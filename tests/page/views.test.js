'use strict';
// Start, the poll and the choice of the view a status is drawn in.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

test('start writes the product facts: title, heading, foot line and the brand in both selects', async () => {
  const o = await h.open(browser);
  const { page } = o;
  assert.equal(await page.title(), 'Vornik VPN');
  assert.equal(await h.text(page, '#title'), 'Vornik VPN');
  assert.equal(await h.text(page, '#version'), '0.9.2 (81bd5a66) · Copyright © 2026 Vornik');
  assert.equal(await h.text(page, '#a-kind option[value=ws]'), 'Vornik workspace');
  assert.equal(await h.text(page, '#e-kind option[value=ws]'), 'Vornik workspace');
  // app_info first, then the poll.
  assert.deepEqual(o.service.calls.slice(0, 2).map((c) => c.name), ['app_info', 'status']);
  await h.close(o);
});

test('no view is shown before the first status answer', async () => {
  const service = new h.StandIn();
  const held = h.deferred();
  service.on('status', () => held.promise);
  const o = await h.open(browser, { service, wait: null });
  await service.waitFor('status');
  assert.equal(await h.shownView(o.page), '');
  assert.equal(await h.visible(o.page, '#picker-wrap'), false);
  assert.equal(await h.visible(o.page, '#foot'), false);
  held.resolve(h.answer(h.status()));
  await h.untilView(o.page, 'v-main');
  await h.close(o);
});

// The order in which a status chooses its view.
const VIEW_ORDER = [
  { name: 'no profiles', status: h.status({ profiles: [], signed_in: false }), view: 'v-add', foot: false },
  {
    name: 'no profiles wins over a password to change',
    status: h.status({ profiles: [], signed_in: true, must_change_password: true }),
    view: 'v-add',
    foot: false,
  },
  { name: 'signed out', status: h.status({ signed_in: false, must_change_password: true }), view: 'v-again', foot: true },
  { name: 'password to change', status: h.status({ must_change_password: true }), view: 'v-change', foot: true },
  { name: 'signed in', status: h.status(), view: 'v-main', foot: true },
];

for (const row of VIEW_ORDER) {
  test(`draw: ${row.name} shows ${row.view}`, async () => {
    const service = new h.StandIn();
    service.status = row.status;
    const o = await h.open(browser, { service });
    assert.equal(await h.shownView(o.page), row.view);
    assert.equal(await h.visible(o.page, '#foot'), row.foot);
    assert.equal(await h.visible(o.page, '#auto-row'), row.foot);
    assert.equal(await h.visible(o.page, '#picker-wrap'), row.foot);
    // The note sits in the shown view's slot.
    assert.equal(await o.page.evaluate(() => document.getElementById('note').closest('section').id), row.view);
    await h.close(o);
  });
}

test('a view the person opened stays while statuses arrive', async () => {
  const o = await h.open(browser);
  const { page, service } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  service.status = h.status({ must_change_password: true });
  await service.nextPoll();
  await service.nextPoll();
  assert.equal(await h.shownView(page), 'v-edit');
  await page.click('#b-edit-cancel');
  await h.untilView(page, 'v-change');
  await h.close(o);
});

test('with no profiles the add form has no Back, and later polls leave what is typed alone', async () => {
  const service = new h.StandIn();
  service.status = h.status({ profiles: [], signed_in: false });
  const o = await h.open(browser, { service });
  const { page } = o;
  assert.equal(await h.visible(page, '#b-add-back'), false);
  await page.fill('#a-ws', 'acme');
  await page.fill('#a-user', 'dina');
  await page.fill('#a-pass', 'secret-typed');
  await service.nextPoll();
  await service.nextPoll();
  assert.equal(await page.inputValue('#a-ws'), 'acme');
  assert.equal(await page.inputValue('#a-user'), 'dina');
  assert.equal(await page.inputValue('#a-pass'), 'secret-typed');
  await h.close(o);
});

test('with the service stopped the add form says why in red and the tray is disconnected with no profiles', async () => {
  const service = new h.StandIn();
  const reason = h.SERVICE_DOWN;
  service.on('status', () => h.failure(h.emptyStatus(), '', reason));
  const o = await h.open(browser, { service });
  const { page } = o;
  assert.equal(await h.shownView(page), 'v-add');
  assert.equal(await h.text(page, '#note-text'), reason);
  assert.ok(await page.locator('#note.error').isVisible());
  assert.equal(await page.evaluate(() => document.getElementById('note').closest('section').id), 'v-add');
  const tray = service.lastOf('set_tray').args;
  assert.equal(tray.state, 'disconnected');
  assert.equal(tray.tip, 'Vornik VPN · Disconnected');
  assert.deepEqual(tray.profiles, []);
  assert.deepEqual(tray.words, { open: 'Open', disconnect: 'Disconnect', quit: 'Close this window' });
  await h.screenshot(page, 'service-down-en');
  // The sentence has no code: it is the window's own English in both languages, the way to start
  // the service included.
  await page.click('[data-lang=id]');
  await h.untilText(page, '#b-add', 'Masuk');
  assert.equal(await h.text(page, '#note-text'), reason);
  await h.screenshot(page, 'service-down-id');
  await h.close(o);
});

test('a failed poll shows the add form without emptying it', async () => {
  const service = new h.StandIn();
  service.status = h.status({ profiles: [], signed_in: false });
  const o = await h.open(browser, { service });
  const { page } = o;
  await page.fill('#a-user', 'dina');
  service.on('status', () => h.failure(h.emptyStatus(), '', 'the window could not ask the service: gone'));
  await h.untilText(page, '#note-text', 'the window could not ask the service: gone');
  assert.equal(await page.inputValue('#a-user'), 'dina');
  await h.close(o);
});

test('a rejected status invocation is said verbatim in red', async () => {
  const service = new h.StandIn();
  service.on('status', () => h.rejection('Command status not allowed by ACL'));
  const o = await h.open(browser, { service, wait: '#note:not(.hidden)' });
  assert.equal(await h.text(o.page, '#note-text'), 'Command status not allowed by ACL');
  assert.ok(await o.page.locator('#note.error').isVisible());
  await h.close(o);
});

test('the poll asks once a second after each answer and never two at once', async () => {
  const service = new h.StandIn();
  let open = 0;
  let most = 0;
  const stamps = [];
  service.on('status', async () => {
    open++;
    most = Math.max(most, open);
    stamps.push(Date.now());
    await new Promise((r) => setTimeout(r, 300));  // a slow service
    open--;
    return h.answer(service.status);
  });
  const o = await h.open(browser, { service });
  await service.waitFor('status', 2);
  assert.equal(most, 1);
  // One second after the previous answer, which took 300 ms.
  assert.ok(stamps[2] - stamps[1] >= 1250, `gap ${stamps[2] - stamps[1]} ms`);
  await h.close(o);
});

test('Back of the add form opened from the picker goes back to the status view', async () => {
  const o = await h.open(browser);
  const { page } = o;
  await page.click('#picker');
  await page.click('#b-menu-add');
  await h.untilView(page, 'v-add');
  assert.equal(await h.visible(page, '#b-add-back'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'a-ws');
  await page.click('#b-add-back');
  await h.untilView(page, 'v-main');
  await h.close(o);
});
