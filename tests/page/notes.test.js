'use strict';
// What the note says and how long: a sentence the page has forgotten leaves the screen, a failed
// poll's reason goes when the service answers again, and a command's refusal stays while what it
// is about stays.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

const NO_PROFILES = () => h.status({ profiles: [], signed_in: false });
const WRONG = 'The username or password is wrong.';
const NOT_YOURS = "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can change it.";
const NOT_YOURS_ID = 'VPN PC ini dimasukkan oleh pengguna Linux lain. Hanya dia, atau administrator, yang dapat mengubahnya.';
const DOWN = h.SERVICE_DOWN;

async function noteHidden(page) {
  await h.until(page, () => document.getElementById('note').classList.contains('hidden'));
}

// The password view after a successful sign-in shows no sentence from before it, in either language.
async function changeViewIsClean(page, name) {
  await h.untilView(page, 'v-change');
  await noteHidden(page);
  assert.equal(await h.text(page, '#note-text'), '', name);
  await page.click('[data-lang=id]');
  await h.untilText(page, '#b-change', 'Ganti kata sandi');
  assert.equal(await h.visible(page, '#note'), false, name);
  assert.equal(await h.text(page, '#note-text'), '', name);
}

test('a refused sign-in, then one that asks for a new password: the password view starts without the refusal', async () => {
  const service = new h.StandIn();
  service.status = NO_PROFILES();
  const o = await h.open(browser, { service, wait: '#v-add:not(.hidden)' });
  const { page } = o;
  await page.fill('#a-ws', 'acme');
  await page.fill('#a-user', 'dina');
  await page.fill('#a-pass', 'wrong-password');
  service.on('add_profile', () => h.failure(NO_PROFILES(), 'bad_credentials', WRONG));
  await page.click('#b-add');
  await h.untilText(page, '#note-text', WRONG);

  // Sending again forgets the refusal at once: it is not left standing while the answer comes.
  const held = h.deferred();
  service.on('add_profile', () => held.promise);
  await page.fill('#a-pass', 'given-password');
  await page.click('#b-add');
  await service.waitFor('add_profile', 1);
  await noteHidden(page);
  held.resolve(service.becomes(h.status({ must_change_password: true })));
  await changeViewIsClean(page, 'after the add form');
  await h.screenshot(page, 'note-change-after-refused-sign-in-id');
  await h.close(o);
});

test('signing in again into a password change leaves "signed out" behind', async () => {
  const service = new h.StandIn();
  service.status = h.status({ signed_in: false, message: 'You are signed out. Sign in again.', message_code: 'signed_out' });
  const o = await h.open(browser, { service, wait: '#v-again:not(.hidden)' });
  const { page } = o;
  assert.equal(await h.text(page, '#note-text'), 'You are signed out. Sign in again.');
  service.on('sign_in_again', () => service.becomes(h.status({ must_change_password: true })));
  await page.fill('#g-pass', 'given-password');
  await page.click('#b-again');
  await service.waitFor('sign_in_again');
  await changeViewIsClean(page, 'after signing in again');
  await h.close(o);
});

test('a view that a status opens starts without the sentence of the view before it', async () => {
  const cases = [
    {
      name: 'another account, then a password to change',
      from: h.status({ other_account: true }),
      fromText: 'The VPN is in use by another Linux account on this PC.',
      to: h.status({ must_change_password: true }),
      view: 'v-change',
    },
    {
      name: 'a failed connect, then signed out without a reason',
      from: h.status({ message: 'Too many attempts. Wait a minute and try again.', message_code: 'rate_limited' }),
      fromText: 'Too many attempts. Wait a minute and try again.',
      to: h.status({ signed_in: false }),
      view: 'v-again',
    },
  ];
  for (const c of cases) {
    const service = new h.StandIn();
    service.status = c.from;
    const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
    const { page } = o;
    await h.untilText(page, '#note-text', c.fromText);
    service.status = c.to;
    await service.nextPoll();
    await h.untilView(page, c.view);
    await noteHidden(page);
    assert.equal(await h.text(page, '#note-text'), '', c.name);
    await h.close(o);
  }
});

test('a poll that succeeds clears the reason a failed poll gave', async () => {
  const MUST_CHANGE = h.status({ must_change_password: true });
  const cases = [
    {
      name: 'the service down at start, then back with no profiles',
      first: null,
      failed: h.failure(h.emptyStatus(), '', DOWN),
      text: DOWN,
      back: NO_PROFILES(),
      view: 'v-add',
      box: '#a-user',
      shot: 'note-add-after-service-back',
    },
    {
      name: 'a rejected poll while the password change is shown',
      first: MUST_CHANGE,
      failed: h.rejection('Command status not allowed by ACL'),
      text: 'Command status not allowed by ACL',
      back: MUST_CHANGE,
      view: 'v-change',
      box: '#cur',
    },
  ];
  for (const c of cases) {
    const service = new h.StandIn();
    service.holdEachPoll();
    const o = await h.open(browser, { service, wait: null });
    const { page } = o;
    if (c.first) await service.answerPoll(h.answer(c.first));
    await service.answerPoll(c.failed);
    await h.untilText(page, '#note-text', c.text);
    await h.untilView(page, c.view);
    await page.fill(c.box, 'typed');
    // The service answers again: the view stays as typed, without the reason.
    await service.answerPoll(h.answer(c.back));
    await noteHidden(page);
    assert.equal(await h.shownView(page), c.view, c.name);
    assert.equal(await page.inputValue(c.box), 'typed', c.name);
    if (c.shot) await h.screenshot(page, c.shot);
    await h.close(o);
  }
});

test('one failed poll while the edit form is open: the form comes back as typed, without the reason', async () => {
  const service = new h.StandIn();
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  const { page } = o;
  service.holdEachPoll();
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.fill('#e-label', 'Work');
  await service.answerPoll(h.failure(h.emptyStatus(), '', DOWN));
  await h.untilView(page, 'v-add');
  await h.untilText(page, '#note-text', DOWN);
  await service.answerPoll();
  await h.untilView(page, 'v-edit');
  await noteHidden(page);
  assert.equal(await page.inputValue('#e-label'), 'Work');
  await h.screenshot(page, 'note-edit-after-failed-poll');
  await h.close(o);
});

test('a failed poll\'s reason is said again in the new language while the service stays down', async () => {
  const service = new h.StandIn();
  service.holdEachPoll();
  const o = await h.open(browser, { service, wait: null });
  const { page } = o;
  await service.answerPoll(h.failure(h.emptyStatus(), 'unreachable', 'The server could not be reached. Check the address and this PC\'s internet connection.'));
  await h.untilView(page, 'v-add');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#note-text', 'Server tidak dapat dihubungi. Periksa alamatnya dan koneksi internet PC ini.');
  // Answered again: the reason goes.
  await service.answerPoll(h.answer(NO_PROFILES()));
  await noteHidden(page);
  await h.close(o);
});

// A refusal of the checkbox, with every later poll in the test's hands.
async function refusedCheckbox(st = h.status()) {
  const service = new h.StandIn();
  service.status = st;
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  service.holdEachPoll();
  service.on('set_auto_connect', () => h.failure(service.status, 'not_yours', NOT_YOURS));
  await o.page.click('#auto');
  await service.waitFor('set_auto_connect');
  await h.untilText(o.page, '#note-text', NOT_YOURS);
  return o;
}

test('a command\'s refusal stays while polls bring nothing new, in either language', async () => {
  const o = await refusedCheckbox();
  const { page, service } = o;
  for (let i = 0; i < 3; i++) {
    await service.answerPoll();
    assert.equal(await h.text(page, '#note-text'), NOT_YOURS);
    assert.equal(await page.getAttribute('#note', 'class'), 'notice error');
  }
  await h.screenshot(page, 'note-refusal-kept-en');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#note-text', NOT_YOURS_ID);
  await service.answerPoll();
  assert.equal(await h.text(page, '#note-text'), NOT_YOURS_ID);
  // Opening and closing the picker is no new command.
  await page.click('#picker');
  await page.keyboard.press('Escape');
  await service.answerPoll();
  assert.equal(await h.text(page, '#note-text'), NOT_YOURS_ID);
  await h.screenshot(page, 'note-refusal-kept-id');
  await h.close(o);
});

test('a command\'s refusal goes with the next command, a new sentence of the status, or another profile', async () => {
  const other = h.profile({ id: 'b0000002', label: 'Beta', workspace: 'beta', current: false });
  const cases = [
    {
      name: 'the next command',
      act: async ({ page, service }) => {
        service.on('connect', () => service.becomes(h.status({ state: 'connecting' })));
        await page.click('#b-switch');
        await service.waitFor('connect');
        await h.untilText(page, '#state-word', 'Connecting…');
      },
      text: '',
    },
    {
      name: 'the status says something else',
      act: async ({ service }) => {
        await service.answerPoll(h.answer(h.status({
          state: 'connecting',
          message: 'The server could not be reached. Check the address and this PC\'s internet connection.',
          message_code: 'unreachable',
        })));
      },
      text: 'The server could not be reached. Check the address and this PC\'s internet connection.',
    },
    {
      name: 'the status is about another profile',
      act: async ({ service }) => {
        await service.answerPoll(h.answer(h.status({
          profiles: [h.profile({ current: false }), { ...other, current: true }],
        })));
      },
      text: '',
    },
  ];
  for (const c of cases) {
    const o = await refusedCheckbox(h.status({ profiles: [h.profile(), other] }));
    const { page } = o;
    await c.act(o);
    if (c.text) await h.untilText(page, '#note-text', c.text);
    else await noteHidden(page);
    await h.close(o);
  }
});

test('a rejected command\'s text stays while polls bring nothing new', async () => {
  const service = new h.StandIn();
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  const { page } = o;
  service.holdEachPoll();
  service.on('connect', () => h.rejection('invalid args for command `connect`'));
  await page.click('#b-switch');
  await h.untilText(page, '#note-text', 'invalid args for command `connect`');
  await service.answerPoll();
  await service.answerPoll();
  assert.equal(await h.text(page, '#note-text'), 'invalid args for command `connect`');
  assert.ok(await page.locator('#note.error').isVisible());
  await h.close(o);
});

test('a change of language while the service is down keeps the add form and a disconnected tray', async () => {
  const service = new h.StandIn();
  service.holdEachPoll();
  const o = await h.open(browser, { service, wait: null });
  const { page } = o;
  await service.answerPoll();
  await h.untilView(page, 'v-main');
  await service.answerPoll(h.failure(h.emptyStatus(), '', DOWN));
  await h.untilView(page, 'v-add');
  const trays = service.named('set_tray').length;
  await page.click('[data-lang=id]');
  const tray = await service.waitFor('set_tray', trays);
  // The status from before the failure is not drawn again, not even for the second until the next poll.
  assert.equal(await h.shownView(page), 'v-add');
  assert.equal(await h.text(page, '#note-text'), DOWN);
  assert.equal(tray.args.state, 'disconnected');
  assert.deepEqual(tray.args.profiles, []);
  assert.equal(tray.args.words.open, 'Buka');
  await h.screenshot(page, 'note-language-while-down-id');
  await service.answerPoll();
  await h.untilView(page, 'v-main');
  await noteHidden(page);
  await h.close(o);
});

test('a connect refused while the service tries again: the amber note with its hint at the next poll, in either language', async () => {
  const UNREACHABLE = 'The server could not be reached. Check the address and this PC\'s internet connection.';
  const cases = [
    {
      lang: 'en',
      text: UNREACHABLE,
      hint: 'It keeps trying by itself. If this stays, check this PC\'s internet connection, or press Disconnect.',
    },
    {
      lang: 'id',
      text: 'Server tidak dapat dihubungi. Periksa alamatnya dan koneksi internet PC ini.',
      hint: 'VPN terus mencoba sendiri. Bila pesan ini tidak hilang, periksa koneksi internet PC ini, atau tekan Putuskan.',
    },
  ];
  // The service refuses the connect and arms its retry: its answer's status is already
  // "connecting" with the same sentence, and so is every poll while it keeps trying.
  const retrying = h.status({ state: 'connecting', message: UNREACHABLE, message_code: 'unreachable' });
  for (const c of cases) {
    const service = new h.StandIn();
    const o = await h.open(browser, { service, stored: c.lang, wait: '#v-main:not(.hidden)' });
    const { page } = o;
    service.holdEachPoll();
    service.on('connect', () => {
      service.status = retrying;
      return h.failure(retrying, 'unreachable', UNREACHABLE);
    });
    await page.click('#b-switch');
    await service.waitFor('connect');
    // The answer says the refusal in red, as any refused command.
    await h.until(page, () => document.getElementById('note').className === 'notice error');
    assert.equal(await h.text(page, '#note-text'), c.text, c.lang);
    assert.equal(await h.visible(page, '#note-hint'), false, c.lang);
    // The next poll brings the newer news: the service keeps trying.
    await service.answerPoll();
    await h.until(page, () => document.getElementById('note').className === 'notice warn');
    assert.equal(await h.text(page, '#note-text'), c.text, c.lang);
    assert.equal(await h.text(page, '#note-hint'), c.hint, c.lang);
    // And it stays so while the service keeps trying, past a retry.
    for (let i = 0; i < 3; i++) {
      await service.answerPoll();
      assert.equal(await page.getAttribute('#note', 'class'), 'notice warn', c.lang);
      assert.equal(await h.text(page, '#note-hint'), c.hint, c.lang);
    }
    await h.screenshot(page, `note-connect-retrying-${c.lang}`);
    await h.close(o);
  }
});
