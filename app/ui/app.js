'use strict';

// The window's page. It keeps nothing of its own but the language choice: every button is one
// command to the service, and the status the service sends decides what is shown. The words come
// from i18n.js (t, said, setLang, applyStatic), which is loaded first.
(function () {
  var VIEWS = ['v-add', 'v-edit', 'v-change', 'v-again', 'v-main'];
  var DIALOGS = ['d-switch', 'd-remove', 'd-local', 'd-signdel'];
  var POLL_MS = 1000;
  var PROFILE_LIMIT = 10;
  var LABEL_MAX = 40;      // characters of a profile's name, counted as the service counts them

  // Page state, in memory only.
  var busy = false;        // a button's command is under way
  var last = null;         // the last Status drawn
  var appName = 'VPN';
  var brand = '';
  var view = null;         // the id of the view shown
  var userView = null;     // a view the person opened; while set, a status does not change the view
  var editing = null;      // the ProfileSummary being edited
  var lastNote = null;     // what the note last said, to say it again in another language
  var lastBanner = null;   // the Note the banner shows
  var pending = null;      // the id of the profile the open dialog is about
  var noteFromPoll = false; // the note says why the last poll failed: a poll that succeeds clears it
  var heldRefusal = null;  // a command's refusal on the main view, kept while what it is about stays
  var statusNote = null;   // what the status itself last had to say under the state
  var statusNoteKey = '';  // the same, with the profile it is about, as one comparable text
  var dialogWords = {};    // per open dialog, what writes its words in the current language
  var dialogFocus = {};    // per open dialog, the control that takes the focus when it opens
  var signDelRefusal = null; // the service's refusal said inside the sign-in-and-delete dialog
  var pickerRows = new Map();  // the picker list's rows by profile id, updated in place
  var checks = { a: { ok: false }, e: { ok: false } };  // each address form's last form check

  function $(id) { return document.getElementById(id); }

  function hide(el, hidden) { el.classList.toggle('hidden', hidden); }

  function profilesOf(s) { return (s && Array.isArray(s.profiles)) ? s.profiles : []; }

  function currentOf(s) {
    if (!s) return null;
    var list = profilesOf(s);
    for (var i = 0; i < list.length; i++) if (list[i].id === s.current) return list[i];
    return null;
  }

  function tunnelOn(s) { return !!s && s.state !== 'disconnected'; }

  function withoutHttps(server) {
    server = String(server || '');
    return server.indexOf('https://') === 0 ? server.slice('https://'.length) : server;
  }

  // Only the known words become classes, so that no word from outside can restyle an element.
  function stateClass(word) {
    return word === 'connected' || word === 'connecting' ? word : '';
  }

  function setClass(el, base, extra) { el.className = extra ? base + ' ' + extra : base; }

  function call(name, args) {
    try {
      return Promise.resolve(invoke(name, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function rejectionText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // ---- Number and time formats ----

  function formatBytes(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + ' B';
    var units = ['KB', 'MB', 'GB', 'TB'];
    var value = n / 1024;
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    return value.toFixed(1) + ' ' + units[unit];
  }

  function roundHalfUp(x) { return Math.floor(x + 0.5); }

  function formatAge(s) {
    if (s < 0) return t('ago.never');
    if (s < 90) return t('ago.s', { n: s });
    if (s < 5400) return t('ago.min', { n: roundHalfUp(s / 60) });
    return t('ago.h', { n: roundHalfUp(s / 3600) });
  }

  function formatLastUse(at) {
    var days = Math.floor((Date.now() / 1000 - Number(at)) / 86400);
    if (days <= 0) return t('when.today');
    if (days === 1) return t('when.yesterday');
    return t('when.days', { n: days });
  }

  // ---- Sentences ----

  function say(text, color, hint) {
    // Whatever is said now replaces what the note held, with where it came from.
    noteFromPoll = false;
    heldRefusal = null;
    var note = $('note');
    setClass(note, 'notice', color || 'info');
    $('note-text').textContent = text || '';
    $('note-hint').textContent = text && hint ? hint : '';
    hide($('note-hint'), !(text && hint));
    hide($('b-dup-open'), true);
    hide(note, !text);
  }

  function sayCoded(code, english, args, color, hintKey) {
    code = code || '';
    english = english || '';
    args = args || {};
    if (!code && !english) lastNote = null;
    else lastNote = { code: code, english: english, args: args, color: color, hint: hintKey || null };
    say(said(code, english, args), color, hintKey ? t(hintKey) : '');
    var dup = code === 'profile_duplicate' ? duplicateOf(args.name) : null;
    if (dup) {
      $('b-dup-open').dataset.id = dup.id;
      hide($('b-dup-open'), false);
    }
  }

  // Forgets what the note said and takes it off the screen: a sentence the page can no longer say
  // again in another language must not stay behind, stale and in the old language.
  function forgetNote() {
    lastNote = null;
    say('');
  }

  function sayOwn(key, color) {
    lastNote = { key: key, color: color };
    say(t(key), color);
  }

  // Says the note again in another language; where it came from stays as it was.
  function sayAgain(note) {
    var fromPoll = noteFromPoll;
    var held = heldRefusal;
    if (note.key) sayOwn(note.key, note.color);
    else sayCoded(note.code, note.english, note.args, note.color, note.hint);
    noteFromPoll = fromPoll;
    heldRefusal = held;
  }

  function duplicateOf(name) {
    var list = profilesOf(last);
    for (var i = 0; i < list.length; i++) if (list[i].label === name) return list[i];
    return null;
  }

  function banner(note) {
    lastBanner = note || null;
    var el = $('banner');
    if (note && (note.code || note.text)) {
      el.textContent = said(note.code, note.text, note.args);
      hide(el, false);
    } else {
      el.textContent = '';
      hide(el, true);
    }
  }

  // ---- Views ----

  function show(v) {
    view = v;
    VIEWS.forEach(function (id) { hide($(id), id !== v); });
    var withFoot = v === 'v-main' || v === 'v-again' || v === 'v-change';
    hide($('foot'), !withFoot);
    hide($('auto-row'), !withFoot);
    var picker = withFoot && profilesOf(last).length > 0;
    hide($('picker-wrap'), !picker);
    if (!picker) closeMenu();
    // Moved only when it is not there yet: moving it would take the focus from its link.
    var slot = $(v).querySelector('.note-slot');
    if ($('note').parentElement !== slot) slot.appendChild($('note'));
  }

  function draw(s) {
    last = s || {};
    tray(last);
    drawPicker();
    var cur = currentOf(last);
    if (cur) {
      setText($('foot-label'), textOf(cur.label));
      setText($('auto-text'), t('auto.with_profile', { name: cur.label }));
      $('auto').checked = last.auto_connect === true;
    }
    if (userView) {
      show(userView);
      return;
    }
    if (profilesOf(last).length === 0) {
      if (view !== 'v-add') openAdd(false);
      return;
    }
    if (!last.signed_in) {
      leaveFor('v-again');
      drawAgain(last);
      show('v-again');
      return;
    }
    if (last.must_change_password) {
      leaveFor('v-change');
      show('v-change');
      return;
    }
    leaveFor('v-main');
    show('v-main');
    drawMain(last);
  }

  // A view that a status opens starts without the sentence of the view before it: that sentence
  // was about something the new view no longer shows.
  function leaveFor(v) {
    if (view !== v) forgetNote();
  }

  function drawMain(s) {
    var cur = currentOf(s);
    var on = tunnelOn(s);
    setClass($('dot'), 'dot', stateClass(s.state));
    $('state-word').textContent =
      Object.prototype.hasOwnProperty.call(I18N.en, 'state.' + s.state) ? t('state.' + s.state) : s.state;
    $('who').textContent = s.username + ' · ' + (cur ? cur.workspace : withoutHttps(s.server));

    var sw = $('b-switch');
    sw.textContent = t(on ? 'switch.disconnect' : 'switch.connect');
    setClass(sw, 'big', on ? '' : 'primary');

    drawSites(s, on);

    hide($('c-details'), !on);
    if (on) {
      $('d-address').textContent = s.address || '-';
      $('d-traffic').textContent = formatBytes(s.rx_bytes) + ' / ' + formatBytes(s.tx_bytes);
      $('d-handshake').textContent = formatAge(s.handshake_age);
    }

    var collided = Array.isArray(s.collided) ? s.collided : [];
    var lines = collided.length > 0
      ? collided.map(function (c) { return t('collision', { net: c.network, site: c.site }); })
      : (Array.isArray(s.collisions) ? s.collisions : []);
    $('note-sites').textContent = lines.join(' ');
    hide($('note-sites'), lines.length === 0);

    var note = null;
    if (s.message_code === 'state_not_saved') {
      // Profiles that may be lost are trouble whatever the tunnel does, and whoever it serves; the
      // hint about the connection would point the wrong way.
      note = { code: s.message_code, english: s.message, args: s.message_args, color: 'error', hint: null };
    } else if (s.other_account && !on) {
      note = { code: 'other_account', english: '', args: {}, color: 'warn', hint: null };
    } else if (s.message) {
      note = { code: s.message_code, english: s.message, args: s.message_args, color: 'error', hint: null };
      if (s.state === 'connecting') {
        note.color = 'warn';
        note.hint = 'note.retrying';
      } else if (s.state !== 'disconnected') {
        note.color = 'info';
      }
    }
    // A command's refusal stays until the person acts again, or until the status has something
    // else to say, or is about another profile.
    var key = JSON.stringify([s.current, note]);
    statusNote = note;
    statusNoteKey = key;
    if (heldRefusal && heldRefusal.key === key) return;
    if (note) sayCoded(note.code, note.english, note.args, note.color, note.hint);
    else forgetNote();
  }

  function siteLine(site) {
    var li = document.createElement('li');
    li.className = 'site';
    var text = document.createElement('div');
    text.className = 'site-text';
    var name = document.createElement('div');
    name.className = 'site-name';
    name.textContent = site.name;
    var nets = document.createElement('div');
    nets.className = 'site-nets';
    // A /32 is one host the server adds for its own reasons; the person's networks are the rest.
    var shown = (site.networks || []).filter(function (n) { return !/\/32$/.test(n); });
    nets.textContent = shown.length > 0 ? shown.join(', ') : site.site_id;
    text.appendChild(name);
    text.appendChild(nets);
    var badge = document.createElement('span');
    if (site.state !== 'active' && site.state !== 'enrolled') {
      badge.className = 'badge';
      badge.textContent = site.state === 'suspended' ? t('sites.suspended') : site.state;
    } else if (site.path === 'direct') {
      badge.className = 'badge direct';
      badge.textContent = t('sites.direct');
    } else {
      badge.className = site.path === 'relay' ? 'badge relay' : 'badge';
      badge.textContent = t('sites.relay');
    }
    li.appendChild(text);
    li.appendChild(badge);
    return li;
  }

  function drawSites(s, on) {
    var list = $('sites');
    list.replaceChildren();
    var sites = Array.isArray(s.sites) ? s.sites : [];
    if (sites.length === 0) {
      var li = document.createElement('li');
      li.className = 'site empty';
      li.textContent = t(on ? 'sites.waiting' : 'sites.connect_first');
      list.appendChild(li);
      return;
    }
    sites.forEach(function (site) { list.appendChild(siteLine(site)); });
  }

  function drawAgain(s) {
    var cur = currentOf(s);
    var word = cur ? cur.word : 'needs_signin';
    setClass($('again-dot'), 'dot', stateClass(word));
    $('again-word').textContent = t(word === 'removed' ? 'status.removed' : 'status.needs_signin');
    $('again-who').textContent = cur ? cur.workspace + ' / ' + cur.username : '';
    if (s.message && view !== 'v-again') sayCoded(s.message_code, s.message, s.message_args, 'error');
  }

  // ---- Tray ----

  function tray(s) {
    var state = s && s.signed_in === true ? s.state : 'disconnected';
    // A tunnel that is down for a reason is trouble; a changed password is news.
    if (state === 'disconnected' && s && s.signed_in === true && s.message &&
        s.message_code !== 'password_changed') {
      state = 'problem';
    }
    var word = state === 'problem' ? t('tray.problem') : t('state.' + state);
    var cur = currentOf(s);
    var tip = appName + ' · ' + word + (cur ? ' · ' + cur.label : '');
    var profiles = profilesOf(s).map(function (p) {
      return {
        id: p.id,
        label: p.label,
        connected: p.word === 'connected' || p.word === 'connecting',
        current: p.current === true,
      };
    });
    call('set_tray', {
      state: state,
      tip: tip,
      words: { open: t('tray.open'), disconnect: t('tray.disconnect'), quit: t('tray.quit') },
      profiles: profiles,
    }).catch(function () {});
  }

  // ---- The picker ----

  function rowLine(p) {
    if (p.word === 'idle') return t('row.idle', { when: formatLastUse(p.last_connected_at) });
    return t('row.' + p.word, { n: p.sites });
  }

  function span(cls, text) {
    var el = document.createElement('span');
    el.className = cls;
    el.textContent = text;
    return el;
  }

  // One row of the picker's list, made once per profile and then kept: a row that stays under the
  // pointer or holds the focus while a status arrives still takes the click or the key.
  function pickerRow(id) {
    var row = pickerRows.get(id);
    if (row) return row;
    var li = document.createElement('li');
    var item = document.createElement('button');
    item.type = 'button';
    item.className = 'menu-item';
    item.disabled = busy;
    item.setAttribute('role', 'option');
    item.dataset.id = id;
    var dot = span('dot small', '');
    var text = document.createElement('span');
    text.className = 'menu-text';
    var label = span('menu-label', '');
    var who = span('menu-who', '');
    var line = span('menu-line', '');
    text.appendChild(label);
    text.appendChild(who);
    text.appendChild(line);
    var tick = span('tick', '');
    item.appendChild(dot);
    item.appendChild(text);
    item.appendChild(tick);
    item.addEventListener('click', function () {
      closeMenu();
      choose(id);
    });
    li.appendChild(item);
    row = { li: li, item: item, dot: dot, label: label, who: who, line: line, tick: tick };
    pickerRows.set(id, row);
    return row;
  }

  function textOf(value) { return value === undefined || value === null ? '' : String(value); }

  // Changes a text or an attribute only when it differs, so that what a status leaves unchanged is
  // not touched under the person's pointer.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setAttr(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  function drawPicker() {
    if (!last) return;
    var cur = currentOf(last);
    setText($('picker-label'), cur ? textOf(cur.label) : '');
    setText($('picker-who'), cur ? '· ' + cur.workspace + ' / ' + cur.username : '');
    var list = $('menu-list');
    var profiles = profilesOf(last);
    // Rows that went go first, so that the rows that stay need not move (a moved row loses focus).
    var ids = new Set(profiles.map(function (p) { return p.id; }));
    pickerRows.forEach(function (row, id) {
      if (ids.has(id)) return;
      row.li.remove();
      pickerRows.delete(id);
    });
    profiles.forEach(function (p, i) {
      var row = pickerRow(p.id);
      var isCurrent = cur !== null && p.id === cur.id;
      setAttr(row.dot, 'class', 'dot small' + (stateClass(p.word) ? ' ' + stateClass(p.word) : ''));
      setText(row.label, textOf(p.label));
      setText(row.who, p.workspace + ' / ' + p.username);
      setText(row.line, rowLine(p));
      setText(row.tick, isCurrent ? '✓' : '');
      setAttr(row.item, 'aria-selected', isCurrent ? 'true' : 'false');
      setAttr(row.item, 'class', isCurrent ? 'menu-item selected' : 'menu-item');
      if (list.children[i] !== row.li) list.insertBefore(row.li, list.children[i] || null);
    });
    $('b-menu-add').disabled = busy || profiles.length >= PROFILE_LIMIT;
  }

  function closeMenu() { hide($('menu'), true); }

  function choose(id) {
    if (!last || id === last.current) return;
    banner(null);
    var target = null;
    profilesOf(last).forEach(function (p) { if (p.id === id) target = p; });
    if (!target) return;
    if (tunnelOn(last)) {
      var cur = currentOf(last);
      var from = cur ? cur.label : '';
      pending = id;
      openDialog('d-switch', function () {
        $('d-switch-title').textContent = t('switch.title', { b: target.label });
        $('d-switch-text').textContent = t('switch.body', { a: from });
      });
    } else {
      run('select_profile', { id: id, connect: false });
    }
  }

  // ---- A button's command ----

  // Every button, and the checkbox, which is a command too.
  function setButtons(enabled) {
    document.querySelectorAll('button, #auto').forEach(function (b) { b.disabled = !enabled; });
  }

  // Runs one command for a button: one at a time, every button disabled meanwhile. `steps.done`
  // runs first on success (it closes the caller's form or dialog); `steps.ask` takes a follow-up
  // question. Gives the answer back, or nothing when busy or when the invocation was rejected.
  async function run(name, args, steps) {
    if (busy) return undefined;
    steps = steps || {};
    busy = true;
    setButtons(false);
    // A new command: a refusal of the one before no longer holds the note.
    heldRefusal = null;
    var answer;
    try {
      try {
        answer = await call(name, args || {});
      } catch (e) {
        lastNote = null;
        say(rejectionText(e), 'error');
        holdRefusal();
        return undefined;
      }
      if (!answer || typeof answer !== 'object') return undefined;
      if (answer.ok && steps.done) steps.done();
      draw(answer.status);
      if (answer.ok) banner(answer.note);
      else if (answer.ask && steps.ask) steps.ask(answer);
      else {
        sayCoded(answer.code, answer.message, answer.args, 'error');
        holdRefusal(answer);
      }
      return answer;
    } finally {
      busy = false;
      setButtons(true);
      if (last) drawPicker();
      focusOpenDialog();
    }
  }

  // Keeps a command's refusal on the main view while the status says nothing new there. A refusal
  // that the status itself says is not held: the status tells more of it (a connect that failed and
  // is tried again is "connecting", amber, with the hint that it keeps trying), and its next drawing
  // shows that.
  function holdRefusal(refused) {
    var told = !!refused && !!statusNote && (statusNote.code || '') === (refused.code || '') &&
        (statusNote.english || '') === (refused.message || '') &&
        JSON.stringify(statusNote.args || {}) === JSON.stringify(refused.args || {});
    heldRefusal = view === 'v-main' && !told ? { key: statusNoteKey } : null;
  }

  // ---- Dialogs ----

  // Opens a dialog over the page. `words` writes the dialog's own words (the fixed ones are
  // applyStatic's) in the current language: now, and again at a change of language while it is
  // open, so that no part of it stays in the other language. The page behind it is made inert, out
  // of reach of keys as the dimmed layer puts it out of reach of the mouse. The focus goes to
  // Cancel, or to the box `focusId` names.
  function openDialog(id, words, focusId) {
    dialogWords[id] = words;
    dialogFocus[id] = focusId ? $(focusId) : $(id).querySelector('.cancel');
    words();
    hide($(id), false);
    keepPageOutOfReach();
    dialogFocus[id].focus();
  }

  // A dialog that a command's answer opens comes up while every button is still disabled, and a
  // disabled button takes no focus: once they are enabled again, the focus goes where it belongs.
  function focusOpenDialog() {
    var id = openDialogId();
    if (id && !$(id).contains(document.activeElement)) dialogFocus[id].focus();
  }

  function closeDialog(id) {
    hide($(id), true);
    delete dialogWords[id];
    delete dialogFocus[id];
    keepPageOutOfReach();
  }

  function openDialogId() {
    for (var i = 0; i < DIALOGS.length; i++) if (!$(DIALOGS[i]).classList.contains('hidden')) return DIALOGS[i];
    return null;
  }

  function keepPageOutOfReach() { $('column').inert = openDialogId() !== null; }

  // Tab and Shift+Tab go round the open dialog's own controls: from its last one to its first and
  // back, never out to the window around the page.
  function tabInDialog(ev) {
    var id = openDialogId();
    if (!id) return;
    var box = $(id).querySelector('.dialog');
    var items = Array.prototype.filter.call(box.querySelectorAll('button, input, select, textarea'), function (el) {
      return !el.disabled && el.getClientRects().length > 0;
    });
    if (items.length === 0) {
      ev.preventDefault();
      return;
    }
    var at = document.activeElement;
    var inside = box.contains(at);
    var first = items[0];
    var end = items[items.length - 1];
    if (ev.shiftKey ? !inside || at === first : !inside || at === end) {
      ev.preventDefault();
      (ev.shiftKey ? end : first).focus();
    }
  }

  function closeAll() {
    DIALOGS.forEach(closeDialog);
    closeMenu();
  }

  // ---- The profile name box ----

  // The service trims a name of Unicode white space and then counts its characters (code points,
  // so an emoji is one, not the two UTF-16 units a box's maxlength would count).
  var EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

  function nameLength(text) { return Array.from(text.replace(EDGE_SPACE, '')).length; }

  // Holds the name box to LABEL_MAX characters: of what was just put in at the caret, only as much
  // as fits is kept. A name that came in whole (the profile's own) is left for the service to judge.
  function limitName(box, before) {
    var value = box.value;
    if (nameLength(value) <= LABEL_MAX) return value;
    var caret = box.selectionEnd === null ? value.length : box.selectionEnd;
    var head = value.slice(0, caret);
    var tail = value.slice(caret);
    if (!before.endsWith(tail)) return value;
    var keep = 0;
    var max = Math.min(head.length, before.length - tail.length);
    while (keep < max && head.charCodeAt(keep) === before.charCodeAt(keep)) keep++;
    // Never split a character in two.
    if (keep > 0 && /[\uDC00-\uDFFF]/.test(head[keep]) && /[\uD800-\uDBFF]/.test(head[keep - 1])) keep--;
    var prefix = head.slice(0, keep);
    var added = Array.from(head.slice(keep));
    while (added.length > 0 && nameLength(prefix + added.join('') + tail) > LABEL_MAX) added.pop();
    var inserted = prefix + added.join('');
    box.value = inserted + tail;
    box.setSelectionRange(inserted.length, inserted.length);
    return box.value;
  }

  function wireNameBox() {
    var box = $('e-label');
    var before = box.value;
    var limit = function () { before = limitName(box, before); };
    box.addEventListener('beforeinput', function (ev) { if (!ev.isComposing) before = box.value; });
    box.addEventListener('input', function (ev) { if (!ev.isComposing) limit(); });
    box.addEventListener('compositionend', limit);
  }

  // ---- The address forms (add `a`, edit `e`) ----

  function showKindBoxes(f) {
    var own = $(f + '-kind').value === 'own';
    hide($(f + '-ws-field'), own);
    hide($(f + '-own'), !own);
  }

  function unmark(f) {
    $(f === 'a' ? 'v-add' : 'v-edit').querySelectorAll('.bad').forEach(function (el) {
      el.classList.remove('bad');
    });
  }

  async function refresh(f) {
    var check;
    try {
      check = await call('form_check', {
        kind: $(f + '-kind').value,
        workspace: $(f + '-ws').value,
        host: $(f + '-host').value,
        port: $(f + '-port').value,
      });
    } catch (e) {
      check = null;
    }
    if (!check || typeof check !== 'object') check = { ok: false, code: '', message: '' };
    checks[f] = check;
    var line = $(f + '-ws-host');
    line.replaceChildren();
    if (check.ok && check.host) {
      line.appendChild(document.createTextNode(t('form.address') + ' '));
      var b = document.createElement('b');
      b.textContent = check.host;
      line.appendChild(b);
    }
    if (f === 'e') editChanged();
    return check;
  }

  function markFor(f, code) {
    unmark(f);
    code = code || '';
    var box = null;
    if (code === 'ws_or_credentials' || code === 'bad_credentials') box = f + '-pass';
    else if (code === 'port_rule') box = f + '-port';
    else if (/^(ws_|server_|unreachable|use_workspace_address)/.test(code)) {
      box = $(f + '-kind').value === 'own' ? f + '-host' : f + '-ws';
    } else if (code === 'type_credentials') box = f + '-user';
    else if ((code === 'label_rule' || code === 'label_taken') && f === 'e') box = 'e-label';
    if (box) {
      $(box).classList.add('bad');
      $(box).focus();
    }
  }

  async function resolved(f) {
    var check = await refresh(f);
    if (check.ok) return check;
    lastNote = null;
    sayCoded(check.code, check.message, {}, 'error');
    markFor(f, check.code);
    return null;
  }

  function openAdd(back, fill) {
    userView = back ? 'v-add' : null;
    banner(null);
    ['a-ws', 'a-host', 'a-port', 'a-user', 'a-pass'].forEach(function (id) { $(id).value = ''; });
    $('a-kind').value = 'ws';
    if (fill) {
      $('a-kind').value = fill.kind === 'own' ? 'own' : 'ws';
      $('a-ws').value = fill.workspace;
      $('a-host').value = fill.host;
      $('a-port').value = fill.port;
      $('a-user').value = fill.username;
    }
    showKindBoxes('a');
    refresh('a');
    hide($('b-add-back'), !back);
    lastNote = null;
    show('v-add');
    say('');
    unmark('a');
    if (fill && fill.username) $('a-pass').focus();
    else $($('a-kind').value === 'own' ? 'a-host' : 'a-ws').focus();
  }

  async function sendAdd() {
    var password = $('a-pass').value;
    $('a-pass').value = '';
    forgetNote();
    var check = await resolved('a');
    if (!check) return;
    var answer = await run('add_profile', {
      server: check.typed,
      username: $('a-user').value,
      password: password,
      label: '',
    }, { done: function () { userView = null; } });
    if (answer && !answer.ok) markFor('a', answer.code);
  }

  async function openEdit(focusUser) {
    var p = currentOf(last);
    if (!p) return;
    var fields;
    try {
      fields = await call('form_of', { server: p.server });
    } catch (e) {
      fields = null;
    }
    if (!fields || typeof fields !== 'object') {
      fields = { kind: 'own', workspace: '', host: withoutHttps(p.server), port: '' };
    }
    editing = p;
    userView = 'v-edit';
    banner(null);
    $('e-kind').value = fields.kind === 'own' ? 'own' : 'ws';
    $('e-ws').value = fields.workspace || '';
    $('e-host').value = fields.host || '';
    $('e-port').value = fields.port || '';
    $('e-label').value = p.label;
    $('e-user').value = p.username;
    $('e-pass').value = '';
    checks.e = { ok: true, typed: '', server: String(p.server).toLowerCase(), host: '', code: '', message: '' };
    showKindBoxes('e');
    lastNote = null;
    show('v-edit');
    say('');
    unmark('e');
    editChanged();
    refresh('e');
    $(focusUser ? 'e-user' : 'e-label').focus();
  }

  // Whether the edit form names another account than the profile's, and the form's words to match.
  function editChanged() {
    var p = editing;
    if (!p) return false;
    var check = checks.e;
    var server = check.ok ? String(check.server || '') : '';
    var user = $('e-user').value.trim().toLowerCase();
    var changed = server !== String(p.server).toLowerCase() || user !== p.username;
    if (changed) {
      var newWs = ($('e-kind').value === 'own' ? $('e-host').value : $('e-ws').value).trim();
      var text = t('edit.identity_note', { old_ws: p.workspace, old_user: p.username, new_ws: newWs, new_user: user });
      if (tunnelOn(last)) text += ' ' + t('edit.will_disconnect');
      $('e-identity-text').textContent = text;
      $('e-pass-label').textContent = t('edit.password_for', { user: user });
      $('b-edit-save').textContent = t('profile.save_signin');
    } else {
      $('b-edit-save').textContent = t('profile.save');
    }
    hide($('e-identity'), !changed);
    hide($('e-pass-field'), !changed);
    return changed;
  }

  function closeEdit() {
    userView = null;
    editing = null;
    if (last) draw(last);
  }

  async function sendEdit() {
    var p = editing;
    if (!p) return;
    var done = function () { userView = null; editing = null; };
    var answer;
    if (editChanged()) {
      var password = $('e-pass').value;
      $('e-pass').value = '';
      var check = await resolved('e');
      if (!check) return;
      answer = await run('edit_identity', {
        id: p.id,
        server: check.typed,
        username: $('e-user').value,
        password: password,
        label: $('e-label').value,
      }, { done: done });
    } else if ($('e-label').value.trim() !== p.label) {
      answer = await run('rename_profile', { id: p.id, label: $('e-label').value }, { done: done });
    } else {
      closeEdit();
      return;
    }
    if (answer && !answer.ok) markFor('e', answer.code);
  }

  function keepBoth() {
    openAdd(true, {
      kind: $('e-kind').value,
      workspace: $('e-ws').value.trim(),
      host: $('e-host').value.trim(),
      port: $('e-port').value.trim(),
      username: $('e-user').value.trim(),
    });
  }

  // ---- The other forms and buttons ----

  async function sendChange() {
    if ($('new1').value !== $('new2').value) {
      sayOwn('change.mismatch', 'error');
      return;
    }
    var answer = await run('change_password', { current: $('cur').value, new: $('new1').value });
    if (answer && answer.ok) ['cur', 'new1', 'new2'].forEach(function (id) { $(id).value = ''; });
  }

  function sendAgain() {
    var password = $('g-pass').value;
    $('g-pass').value = '';
    forgetNote();
    if (last) run('sign_in_again', { id: last.current, password: password });
  }

  // ---- Deleting a profile ----

  function askDelete() {
    var p = currentOf(last);
    if (!p) return;
    pending = p.id;
    var on = tunnelOn(last);
    openDialog('d-remove', function () {
      $('d-remove-title').textContent = t('delete.title', { name: p.label });
      var text = t('delete.body', { ws: p.workspace, user: p.username });
      if (on) text += ' ' + t('edit.will_disconnect');
      $('d-remove-text').textContent = text;
    });
  }

  // The follow-up question of a delete that the server has not carried out.
  function deleteAsks(answer) {
    var ws = '';
    profilesOf(last).forEach(function (p) { if (p.id === pending) ws = p.workspace; });
    if (answer.ask === 'password') {
      $('sd-pass').value = '';
      signDelRefusal = null;
      openDialog('d-signdel', function () {
        $('d-signdel-text').textContent = t('delete.signin.body', { ws: ws });
        writeSignDelRefusal();
      }, 'sd-pass');
      return;
    }
    var first = answer.code === 'delete_unreachable' ? null : answer;
    closeDialog('d-signdel');
    openDialog('d-local', function () {
      var text = first ? said(first.code, first.message, first.args) + ' ' : '';
      $('d-local-text').textContent = text + t('delete.unreachable.body', { ws: ws });
    });
  }

  // The sign-in-and-delete dialog's red notice: the service's refusal of the password, if any.
  function writeSignDelRefusal() {
    var r = signDelRefusal;
    $('sd-note').textContent = r ? said(r.code, r.message, r.args) : '';
    hide($('sd-note'), !r);
  }

  function deleteLocal(dialog) {
    closeDialog(dialog);
    run('delete_profile', { id: pending, local_only: true });
  }

  async function signInAndDelete() {
    var password = $('sd-pass').value;
    $('sd-pass').value = '';
    var answer = await run('sign_in_and_delete', { id: pending, password: password }, {
      ask: deleteAsks,
      done: function () { closeDialog('d-signdel'); },
    });
    if (answer && !answer.ok && !answer.ask) {
      // The refusal belongs to the dialog, which stays open; the view's note does not repeat it.
      forgetNote();
      signDelRefusal = answer;
      writeSignDelRefusal();
      $('sd-pass').focus();
    }
  }

  // ---- Language ----

  function writeBrand() {
    var text = t('form.kind.ws', { brand: brand });
    $('a-kind').options[0].textContent = text;
    $('e-kind').options[0].textContent = text;
  }

  function changeLang(l) {
    setLang(l);
    // A refusal with no words of its own (a rejection's text) cannot be said in the new language.
    if (!lastNote) heldRefusal = null;
    writeBrand();
    if (view === 'v-add') refresh('a');
    if (view === 'v-edit') refresh('e');
    // While the note says why the last poll failed, the last status is no longer true: redrawing
    // it would bring back a view and a tray that the failure took away.
    if (noteFromPoll) tray(null);
    else if (last) draw(last);
    if (view === 'v-edit') editChanged();
    if (lastNote) sayAgain(lastNote);
    banner(lastBanner);
    var open = openDialogId();
    if (open && dialogWords[open]) dialogWords[open]();
  }

  // ---- Start and the poll ----

  async function poll() {
    if (!busy) {
      try {
        var answer = await call('status', {});
        if (answer.ok) {
          // Why the service could not be asked is no longer true once it answers.
          if (noteFromPoll) forgetNote();
          draw(answer.status);
        } else {
          show('v-add');
          sayCoded(answer.code, answer.message, answer.args, 'error');
          noteFromPoll = true;
          tray(null);
        }
      } catch (e) {
        lastNote = null;
        say(rejectionText(e), 'error');
        noteFromPoll = true;
      }
    }
    setTimeout(poll, POLL_MS);
  }

  function onSubmit(id, handler) {
    $(id).addEventListener('submit', function (ev) {
      ev.preventDefault();
      handler();
    });
  }

  function wire() {
    document.querySelectorAll('[data-lang]').forEach(function (b) {
      b.addEventListener('click', function () { changeLang(b.getAttribute('data-lang')); });
    });

    $('picker').addEventListener('click', function () { hide($('menu'), !$('menu').classList.contains('hidden')); });
    $('b-menu-add').addEventListener('click', function () {
      closeMenu();
      openAdd(true);
    });
    document.addEventListener('click', function (ev) {
      if (!$('picker-wrap').contains(ev.target)) closeMenu();
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape') closeAll();
      else if (ev.key === 'Tab') tabInDialog(ev);
    });

    DIALOGS.forEach(function (id) {
      var layer = $(id);
      // Only a press and a release both on the dimmed layer close the dialog: a press in the box
      // that ends outside it (selecting a password's text, say) is no click on the layer.
      var pressed = false;
      var released = false;
      layer.addEventListener('pointerdown', function (ev) { pressed = ev.target === layer; });
      layer.addEventListener('pointerup', function (ev) { released = ev.target === layer; });
      layer.addEventListener('click', function (ev) {
        var both = pressed && released;
        pressed = false;
        released = false;
        if (ev.target === layer && both) closeDialog(id);
      });
      layer.querySelector('.cancel').addEventListener('click', function () { closeDialog(id); });
    });

    ['a', 'e'].forEach(function (f) {
      $(f + '-kind').addEventListener('change', function () {
        showKindBoxes(f);
        refresh(f);
        $($(f + '-kind').value === 'own' ? f + '-host' : f + '-ws').focus();
      });
      ['-ws', '-host', '-port'].forEach(function (box) {
        $(f + box).addEventListener('input', function () { refresh(f); });
      });
    });

    $('b-add-back').addEventListener('click', function () {
      userView = null;
      if (last) draw(last);
    });
    onSubmit('f-add', sendAdd);

    $('e-user').addEventListener('input', editChanged);
    wireNameBox();
    $('b-keep-both').addEventListener('click', keepBoth);
    $('b-edit-back').addEventListener('click', closeEdit);
    $('b-edit-cancel').addEventListener('click', closeEdit);
    onSubmit('f-edit', sendEdit);

    onSubmit('f-change', sendChange);
    onSubmit('f-again', sendAgain);
    $('b-change-account').addEventListener('click', function () { openEdit(true); });

    $('b-switch').addEventListener('click', function () {
      run(tunnelOn(last) ? 'disconnect' : 'connect');
    });
    $('auto').addEventListener('change', function () {
      run('set_auto_connect', { on: $('auto').checked });
    });
    $('b-edit').addEventListener('click', function () { openEdit(false); });
    $('b-signout').addEventListener('click', function () {
      if (last) run('sign_out_profile', { id: last.current });
    });

    $('b-switch-yes').addEventListener('click', function () {
      closeDialog('d-switch');
      run('select_profile', { id: pending, connect: true });
    });
    $('b-remove').addEventListener('click', askDelete);
    $('b-remove-yes').addEventListener('click', function () {
      closeDialog('d-remove');
      run('delete_profile', { id: pending, local_only: false }, { ask: deleteAsks });
    });
    $('b-local-yes').addEventListener('click', function () { deleteLocal('d-local'); });
    $('b-sd-local').addEventListener('click', function () { deleteLocal('d-signdel'); });
    onSubmit('f-signdel', signInAndDelete);

    $('b-dup-open').addEventListener('click', function () {
      var id = $('b-dup-open').dataset.id;
      userView = null;
      if (last) draw(last);
      choose(id);
    });
  }

  async function start() {
    applyStatic();
    wire();
    try {
      var info = await call('app_info', {});
      appName = String(info.name || appName);
      brand = String(info.brand || '');
      document.title = appName;
      $('title').textContent = appName;
      $('version').textContent = info.version + ' (' + info.build + ') · ' + info.copyright;
    } catch (e) {
      // Without the product's facts the page still works under its plain name.
    }
    writeBrand();
    poll();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
