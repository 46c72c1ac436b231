'use strict';
// While a dialog is open the page behind it is out of reach of the keys as it is of the mouse: Tab
// and Shift+Tab go round the dialog's own controls. And its words are all in one language.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { DIALOGS, centre, confirmDelete, two } = require('./dialog_table');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

// What has the focus: the control's id (a dialog's Cancel has none: "cancel") and the dialog it is in.
async function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const layer = el && el.closest('.layer');
    const name = el.id || (el.classList.contains('cancel') ? 'cancel' : el.tagName.toLowerCase());
    return { name, dialog: layer ? layer.id : '' };
  });
}

// Presses `key` as often as the dialog has controls, twice over, and gives where the focus was after each.
async function goRound(page, d, key) {
  const seen = [];
  for (let i = 0; i < 2 * d.round.length; i++) {
    await page.keyboard.press(key);
    const at = await focused(page);
    assert.equal(at.dialog, d.id, `${key} left ${d.id} for ${at.name}`);
    seen.push(at.name);
  }
  return seen;
}

// The dialog's `round` turned so that it starts after `from`, as often as goRound presses.
function expectedRound(round, from, backwards) {
  const order = backwards ? [...round].reverse() : round;
  const start = order.indexOf(from);
  return Array.from({ length: 2 * round.length }, (_, i) => order[(start + 1 + i) % order.length]);
}

for (const lang of ['en', 'id']) {
  for (const d of DIALOGS) {
    test(`${d.id} (${lang}): Tab and Shift+Tab go round its own controls and never reach the page behind it`, async () => {
      const o = await h.open(browser, { status: two({ state: 'connected' }), stored: lang, wait: '#v-main:not(.hidden)' });
      const { page, service } = o;
      if (d.answer) service.on('delete_profile', d.answer);
      await d.open(page);
      await h.untilView(page, d.id);
      const start = (await focused(page)).name;
      assert.equal(start, d.round[0]);
      assert.deepEqual(await goRound(page, d, 'Tab'), expectedRound(d.round, start, false));
      await h.screenshot(page, `dialog-focus-${d.id}-${lang}`);
      const here = (await focused(page)).name;
      assert.deepEqual(await goRound(page, d, 'Shift+Tab'), expectedRound(d.round, here, true));

      // A click on the box's text takes the focus off its controls; Tab brings it back inside.
      await page.click(`#${d.id} h3`);
      await page.keyboard.press('Tab');
      assert.deepEqual(await focused(page), { name: d.round[0], dialog: d.id });
      await page.click(`#${d.id} h3`);
      await page.keyboard.press('Shift+Tab');
      assert.deepEqual(await focused(page), { name: d.round[d.round.length - 1], dialog: d.id });

      // Nothing behind the layer takes the focus, not even from a script.
      assert.equal(await page.evaluate(() => {
        document.querySelector('[data-lang=en]').focus();
        document.getElementById('b-switch').focus();
        return document.activeElement.closest('.layer') !== null || document.activeElement === document.body;
      }), true);

      // Closed, the page is in reach again.
      await page.keyboard.press('Escape');
      await h.until(page, (id) => document.getElementById(id).classList.contains('hidden'), d.id);
      await page.focus('#b-switch');
      assert.equal((await focused(page)).name, 'b-switch');
      assert.equal(service.named('select_profile').length, 0);
      await h.close(o);
    });
  }
}

test('a click where the language buttons are, with a dialog open, lands on the dimmed layer: the language stays', async () => {
  const o = await h.open(browser, { status: two({ state: 'connected' }), stored: 'id', wait: '#v-main:not(.hidden)' });
  const { page } = o;
  await DIALOGS[1].open(page);
  await h.untilView(page, 'd-remove');
  const [x, y] = await centre(page, '[data-lang=en]');
  await page.mouse.click(x, y);
  await h.until(page, () => document.getElementById('d-remove').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'id');
  assert.equal(await h.text(page, '#b-switch'), 'Putuskan');
  await h.close(o);
});

// What a person reads in the open dialog: its title, its text, its notice and its buttons.
async function dialogWords(page, id) {
  return page.evaluate((dialog) => {
    const box = document.getElementById(dialog);
    const shown = (el) => el.getClientRects().length > 0;
    return [...box.querySelectorAll('h3, p, .notice, label, button')].filter(shown).map((el) => el.textContent.trim());
  }, id);
}

// Each dialog as it stands open: the four, and the sign-in-and-delete dialog after a wrong password.
const OPEN_DIALOGS = [
  ...DIALOGS.map((d) => ({ id: d.id, name: d.id, answer: d.answer, open: d.open })),
  {
    id: 'd-signdel',
    name: 'd-signdel after a wrong password',
    answer: DIALOGS[3].answer,
    open: async (page, service) => {
      await confirmDelete(page);
      await h.untilView(page, 'd-signdel');
      service.on('sign_in_and_delete', () => h.failure(two({ state: 'connected' }), 'bad_credentials',
        'The username or password is wrong.'));
      await page.fill('#sd-pass', 'wrong');
      await page.click('#b-sd-yes');
      await h.until(page, () => !document.getElementById('sd-note').classList.contains('hidden'));
    },
  },
];

// The language buttons are out of reach while a dialog is open; should a change of language come
// all the same, the dialog is drawn again whole, as it would have opened in that language.
for (const d of OPEN_DIALOGS) {
  test(`${d.name}: a change of language while it is open redraws all of it`, async () => {
    // Opened in Indonesian, then the language changes to English while it is open ...
    const o = await h.open(browser, { status: two({ state: 'connected' }), stored: 'id', wait: '#v-main:not(.hidden)' });
    const { page, service } = o;
    if (d.answer) service.on('delete_profile', d.answer);
    await d.open(page, service);
    await h.untilView(page, d.id);
    const before = await dialogWords(page, d.id);
    await page.evaluate(() => document.querySelector('[data-lang=en]').click());
    await h.until(page, () => document.documentElement.lang === 'en');
    const changed = await dialogWords(page, d.id);
    await h.close(o);

    // ... reads as the same dialog opened in English.
    const en = await h.open(browser, { status: two({ state: 'connected' }), stored: 'en', wait: '#v-main:not(.hidden)' });
    if (d.answer) en.service.on('delete_profile', d.answer);
    await d.open(en.page, en.service);
    await h.untilView(en.page, d.id);
    assert.deepEqual(changed, await dialogWords(en.page, d.id));
    assert.notDeepEqual(changed, before);
    await h.close(en);
  });
}
