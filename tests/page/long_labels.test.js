'use strict';
// A profile name of 40 characters without a blank, in every place the page shows it, at the
// window's narrowest width and in both languages: long words break, or are cut with an ellipsis
// where one line is meant, and the page never scrolls sideways.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

const NARROWEST = 360;
// Wide letters, so that the name is as wide as 40 characters get.
const LONG = 'WismaNusantaraMMMMWWWWKantorPusatJakarta';
const OTHER = 'MMMMMMMMMMWWWWWWWWWWMMMMMMMMMMWWWWWWWWWW';

function longStatus(over = {}) {
  return h.status({
    state: 'connected',
    profiles: [
      h.profile({ label: LONG, word: 'connected', sites: 2 }),
      h.profile({ id: 'b0000002', label: OTHER, workspace: 'beta', username: 'budi', server: 'https://v-beta.vornik.id', current: false }),
    ],
    ...over,
  });
}

// Nothing runs out of its box and the document is no wider than the window.
async function fits(page, where) {
  assert.deepEqual(await h.sideways(page), { document: 0, boxes: [] }, where);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, where);
}

// The whole page, below the window too; with a dialog open, the window (the dimmed layer covers
// the window, not the page below it).
async function shot(page, name, where, dialog = false) {
  await fits(page, where);
  await h.screenshot(page, name, !dialog);
}

test('the names are valid ones: 40 characters, no blank', () => {
  for (const name of [LONG, OTHER]) {
    assert.equal([...name].length, 40);
    assert.equal(/\s/.test(name), false);
  }
});

for (const lang of ['en', 'id']) {
  test(`a 40-character name at ${NARROWEST} px in ${lang}: everywhere it shows, nothing scrolls sideways`, async () => {
    const service = new h.StandIn();
    service.status = longStatus();
    const o = await h.open(browser, { service, stored: lang, width: NARROWEST, wait: '#v-main:not(.hidden)' });
    const { page } = o;
    assert.equal(await page.evaluate(() => window.innerWidth), NARROWEST);

    // The picker's button is one line: the name is cut there with an ellipsis.
    const line = await page.$eval('.picker-text', (el) => ({
      cut: el.scrollWidth > el.clientWidth,
      overflow: getComputedStyle(el).textOverflow,
      wrap: getComputedStyle(el).whiteSpace,
    }));
    assert.deepEqual(line, { cut: true, overflow: 'ellipsis', wrap: 'nowrap' });
    // The foot card and the checkbox's text show the whole name.
    assert.equal(await h.text(page, '#foot-label'), LONG);
    assert.ok((await h.text(page, '#auto-text')).includes(`(${LONG})`));
    await shot(page, `long-main-${lang}`, 'main view');

    await page.click('#picker');
    assert.equal(await h.text(page, '#menu-list li:nth-child(1) .menu-label'), LONG);
    await shot(page, `long-picker-${lang}`, 'picker list');

    await page.click('#menu-list li:nth-child(2) .menu-item');
    await h.untilView(page, 'd-switch');
    assert.ok((await h.text(page, '#d-switch-title')).includes(OTHER));
    assert.ok((await h.text(page, '#d-switch-text')).includes(LONG));
    await shot(page, `long-switch-${lang}`, 'switch dialog', true);
    await page.keyboard.press('Escape');

    await page.click('#b-remove');
    await h.untilView(page, 'd-remove');
    assert.ok((await h.text(page, '#d-remove-title')).includes(`"${LONG}"`));
    await shot(page, `long-delete-${lang}`, 'delete dialog', true);
    await page.keyboard.press('Escape');

    await page.click('#b-edit');
    await h.untilView(page, 'v-edit');
    assert.equal(await page.inputValue('#e-label'), LONG);
    await shot(page, `long-edit-${lang}`, 'edit form');
    await page.click('#b-edit-cancel');
    await h.untilView(page, 'v-main');

    // A sentence about the other profile, in the add form's note with its link.
    await h.sendDuplicate(page, service, service.status, OTHER);
    await h.until(page, () => !document.getElementById('b-dup-open').classList.contains('hidden'));
    assert.ok((await h.text(page, '#note-text')).includes(OTHER));
    await shot(page, `long-duplicate-${lang}`, 'add form note');
    await page.click('#b-add-back');
    await h.untilView(page, 'v-main');

    // A sentence about it in the banner: deleting it leaves the other one current.
    service.on('delete_profile', () => service.becomes(h.status({
      profiles: [h.profile({ id: 'b0000002', label: OTHER, workspace: 'beta', username: 'budi', current: true })],
    }), { note: { text: `The profile ${LONG} was deleted.`, code: 'delete_done', args: { name: LONG } } }));
    await page.click('#b-remove');
    await h.untilView(page, 'd-remove');
    await page.click('#b-remove-yes');
    await h.until(page, () => !document.getElementById('banner').classList.contains('hidden'));
    assert.ok((await h.text(page, '#banner')).includes(LONG));
    await h.untilText(page, '#foot-label', OTHER);
    await shot(page, `long-banner-${lang}`, 'banner');
    await h.close(o);
  });
}
