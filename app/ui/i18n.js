'use strict';

// Every word the page shows, in English and Indonesian: the same keys in both languages, in the
// same order, one entry per line. The `code.` keys are the service's coded sentences; their English
// is exactly what the service sends, so a person reading English sees the service's own words.
var I18N = {
  en: {
    "signin.username": "Username",
    "signin.password": "Password",
    "signin.button": "Sign in",
    "change.intro": "Choose your own password before you connect. At least 12 characters.",
    "change.current": "Password you were given",
    "change.new1": "New password",
    "change.new2": "New password again",
    "change.button": "Change password",
    "change.mismatch": "The two new passwords are not the same.",
    "state.connected": "Connected",
    "state.connecting": "Connecting…",
    "state.disconnected": "Disconnected",
    "switch.connect": "Connect",
    "switch.disconnect": "Disconnect",
    "sites.title": "Your sites",
    "sites.waiting": "Waiting for the server…",
    "sites.connect_first": "Connect to see your sites.",
    "sites.direct": "Direct",
    "sites.relay": "Via server",
    "sites.suspended": "suspended",
    "details.address": "VPN address",
    "details.traffic": "Received / sent",
    "details.handshake": "Server last answered",
    "ago.never": "never",
    "ago.s": "{n} s ago",
    "ago.min": "{n} min ago",
    "ago.h": "{n} h ago",
    "collision": "{net} ({site}) is also the network this PC is on, so it is reached directly and not through the VPN",
    "foot.signout": "Sign out",
    "remove.cancel": "Cancel",
    "note.retrying": "It keeps trying by itself. If this stays, check this PC's internet connection, or press Disconnect.",
    "tray.open": "Open",
    "tray.disconnect": "Disconnect",
    "tray.quit": "Close this window",
    "tray.problem": "Needs attention",
    "form.kind": "Server type",
    "form.kind.ws": "{brand} workspace",
    "form.kind.own": "Own server",
    "form.ws_name": "Workspace name",
    "form.host": "Server (domain or IP address)",
    "form.port": "Port",
    "form.address": "Address:",
    "profiles.title": "Profile",
    "profiles.add": "Add profile",
    "profile.this": "This profile",
    "profile.name": "Profile name",
    "profile.edit": "Edit profile",
    "profile.edit.short": "Edit",
    "profile.save": "Save",
    "profile.save_signin": "Save and sign in",
    "profile.delete": "Delete profile",
    "row.connected": "Connected · {n} sites",
    "row.connecting": "Connecting…",
    "row.idle": "Disconnected · last used {when}",
    "row.never_used": "Disconnected · never connected",
    "row.needs_signin": "Needs to sign in again",
    "row.change_password": "Choose your own password first",
    "row.disabled": "Disabled by the administrator",
    "row.removed": "Removed from the VPN by the administrator",
    "row.limit": "Device limit reached",
    "when.today": "today",
    "when.yesterday": "yesterday",
    "when.days": "{n} days ago",
    "status.needs_signin": "Needs to sign in again",
    "status.removed": "Removed from the VPN by the administrator",
    "switch.title": "Switch to {b}?",
    "switch.body": "The VPN to {a} will be disconnected.",
    "switch.button": "Switch",
    "edit.identity_note": "Changing the workspace or username means signing in again. This PC will be removed from {old_ws} ({old_user}) and registered at {new_ws} ({new_user}).",
    "edit.will_disconnect": "The VPN will be disconnected.",
    "edit.keep_both": "Want to keep both? Add it as a new profile.",
    "edit.password_for": "Password for {user}",
    "dup.open": "Open that profile",
    "delete.title": "Delete the profile \"{name}\"?",
    "delete.body": "This PC will be removed from the VPN of the workspace {ws} ({user}) and its key deleted. To use it again you must sign in again, and this PC counts as a new device.",
    "delete.unreachable.title": "The server could not be reached",
    "delete.unreachable.body": "Delete the profile from this PC only? This PC stays listed in the workspace {ws} until your VPN administrator removes it in the console.",
    "delete.local_only": "Delete from this PC only",
    "delete.signin.title": "Sign in to remove this PC from the VPN",
    "delete.signin.body": "This profile is not signed in. Type the password so this PC is removed from the workspace {ws}, or delete it from this PC only.",
    "delete.signin.button": "Sign in and delete",
    "change_account": "Change account",
    "auto.with_profile": "Connect when Linux starts ({name})",
    "code.bad_credentials": "The username or password is wrong.",
    "code.signed_out": "You are signed out. Sign in again.",
    "code.disabled": "This account is disabled or has expired. Ask whoever runs your VPN.",
    "code.must_change_password": "Choose your own password before connecting.",
    "code.pc_removed": "This PC was removed from the VPN. Sign in again to add it back.",
    "code.too_many_pcs": "You already use the VPN on as many PCs as you are allowed. Ask for one to be removed.",
    "code.not_registered": "This PC is not registered yet.",
    "code.rate_limited": "Too many attempts. Wait a minute and try again.",
    "code.not_yours": "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can change it.",
    "code.caller_unknown": "The VPN service could not tell which Linux user is asking, so it changed nothing.",
    "code.type_credentials": "Type your username and password.",
    "code.sign_in_first": "Sign in first.",
    "code.password_changed": "Your password was changed.",
    "code.use_workspace_address": "This username is in more than one workspace on this server. Type your workspace's own address as the server; whoever runs your VPN can give it to you.",
    "code.ws_empty": "Type your workspace's name.",
    "code.ws_no_base": "This app was built without a workspace domain; type the server's full address.",
    "code.ws_rule": "A workspace name is 3 to 30 letters, digits and hyphens.",
    "code.server_empty": "Type the VPN server's address.",
    "code.server_https": "The server must be reached over https.",
    "code.server_not_address": "That is not a server address.",
    "code.server_just_name": "Type just the server's name, for example vpn.example.com",
    "code.ws_not_workspace": "That is not a workspace address. Type just the workspace's name, or choose Own server.",
    "code.port_rule": "The port is a number from 1 to 65535.",
    "code.ws_or_credentials": "The workspace name, username or password is wrong. Check them again.",
    "code.unreachable": "The server could not be reached. Check the address and this PC's internet connection.",
    "code.profile_duplicate": "The profile {name} already uses this account.",
    "code.profile_limit": "At most 10 profiles. Delete one to add another.",
    "code.label_rule": "A profile name is 1 to 40 characters.",
    "code.label_taken": "Another profile already has that name.",
    "code.profile_not_found": "That profile is not on this PC any more.",
    "code.edit_done": "Profile updated. This PC is now signed in as {user} at {ws}.",
    "code.edit_old_kept": "Profile updated. This PC is still listed at {old_ws} ({old_user}) because the old server could not be reached; your VPN administrator can remove it in the console.",
    "code.delete_done": "The profile {name} was deleted.",
    "code.delete_unreachable": "The server could not be reached, so this PC is still listed in the workspace {ws}.",
    "code.delete_needs_signin": "This profile is not signed in. Type the password so this PC is removed from the workspace {ws}.",
    "code.other_account": "The VPN is in use by another Linux account on this PC.",
    "code.state_not_saved": "This PC could not save your profiles: {reason}. It keeps trying.",
  },
  id: {
    "signin.username": "Nama pengguna",
    "signin.password": "Kata sandi",
    "signin.button": "Masuk",
    "change.intro": "Pilih kata sandi sendiri sebelum menghubungkan. Minimal 12 karakter.",
    "change.current": "Kata sandi yang Anda terima",
    "change.new1": "Kata sandi baru",
    "change.new2": "Kata sandi baru sekali lagi",
    "change.button": "Ganti kata sandi",
    "change.mismatch": "Kedua kata sandi baru tidak sama.",
    "state.connected": "Terhubung",
    "state.connecting": "Menghubungkan…",
    "state.disconnected": "Terputus",
    "switch.connect": "Hubungkan",
    "switch.disconnect": "Putuskan",
    "sites.title": "Site Anda",
    "sites.waiting": "Menunggu server…",
    "sites.connect_first": "Hubungkan untuk melihat site Anda.",
    "sites.direct": "Langsung",
    "sites.relay": "Lewat server",
    "sites.suspended": "ditangguhkan",
    "details.address": "Alamat VPN",
    "details.traffic": "Diterima / dikirim",
    "details.handshake": "Server terakhir menjawab",
    "ago.never": "tidak pernah",
    "ago.s": "{n} dtk lalu",
    "ago.min": "{n} mnt lalu",
    "ago.h": "{n} jam lalu",
    "collision": "{net} ({site}) juga jaringan tempat PC ini berada, jadi dijangkau langsung, tidak lewat VPN",
    "foot.signout": "Keluar",
    "remove.cancel": "Batal",
    "note.retrying": "VPN terus mencoba sendiri. Bila pesan ini tidak hilang, periksa koneksi internet PC ini, atau tekan Putuskan.",
    "tray.open": "Buka",
    "tray.disconnect": "Putuskan",
    "tray.quit": "Tutup jendela ini",
    "tray.problem": "Perlu perhatian",
    "form.kind": "Jenis server",
    "form.kind.ws": "Workspace {brand}",
    "form.kind.own": "Server sendiri",
    "form.ws_name": "Nama workspace",
    "form.host": "Server (domain atau alamat IP)",
    "form.port": "Port",
    "form.address": "Alamat:",
    "profiles.title": "Profil",
    "profiles.add": "Tambah profil",
    "profile.this": "Profil ini",
    "profile.name": "Nama profil",
    "profile.edit": "Ubah profil",
    "profile.edit.short": "Ubah",
    "profile.save": "Simpan",
    "profile.save_signin": "Simpan dan masuk",
    "profile.delete": "Hapus profil",
    "row.connected": "Terhubung · {n} site",
    "row.connecting": "Menghubungkan…",
    "row.idle": "Terputus · terakhir dipakai {when}",
    "row.never_used": "Terputus · belum pernah tersambung",
    "row.needs_signin": "Perlu masuk lagi",
    "row.change_password": "Pilih kata sandi sendiri dulu",
    "row.disabled": "Dinonaktifkan oleh pengelola",
    "row.removed": "Dikeluarkan dari VPN oleh pengelola",
    "row.limit": "Batas perangkat tercapai",
    "when.today": "hari ini",
    "when.yesterday": "kemarin",
    "when.days": "{n} hari lalu",
    "status.needs_signin": "Perlu masuk lagi",
    "status.removed": "Dikeluarkan dari VPN oleh pengelola",
    "switch.title": "Pindah ke {b}?",
    "switch.body": "VPN ke {a} akan diputus.",
    "switch.button": "Pindah",
    "edit.identity_note": "Mengubah workspace atau nama pengguna berarti masuk lagi. PC ini akan dikeluarkan dari {old_ws} ({old_user}) dan didaftarkan di {new_ws} ({new_user}).",
    "edit.will_disconnect": "VPN akan diputus.",
    "edit.keep_both": "Ingin menyimpan keduanya? Tambahkan sebagai profil baru.",
    "edit.password_for": "Kata sandi untuk {user}",
    "dup.open": "Buka profil itu",
    "delete.title": "Hapus profil \"{name}\"?",
    "delete.body": "PC ini akan dikeluarkan dari VPN workspace {ws} ({user}) dan kuncinya dihapus. Untuk memakainya lagi Anda harus masuk lagi, dan PC ini dihitung sebagai perangkat baru.",
    "delete.unreachable.title": "Server tidak dapat dihubungi",
    "delete.unreachable.body": "Hapus profil dari PC ini saja? PC ini tetap tercatat di workspace {ws} sampai pengelola VPN menghapusnya di console.",
    "delete.local_only": "Hapus dari PC ini saja",
    "delete.signin.title": "Masuk untuk mengeluarkan PC ini dari VPN",
    "delete.signin.body": "Profil ini sedang tidak masuk. Masukkan kata sandi agar PC ini dikeluarkan dari workspace {ws}, atau hapus dari PC ini saja.",
    "delete.signin.button": "Masuk dan hapus",
    "change_account": "Ganti akun",
    "auto.with_profile": "Hubungkan saat Linux mulai ({name})",
    "code.bad_credentials": "Nama pengguna atau kata sandi salah.",
    "code.signed_out": "Anda sudah keluar. Masuk lagi.",
    "code.disabled": "Akun ini dinonaktifkan atau sudah kedaluwarsa. Tanyakan kepada pengelola VPN Anda.",
    "code.must_change_password": "Pilih kata sandi sendiri sebelum menghubungkan.",
    "code.pc_removed": "PC ini sudah dikeluarkan dari VPN. Masuk lagi untuk menambahkannya kembali.",
    "code.too_many_pcs": "Anda sudah memakai VPN di PC sebanyak yang diizinkan. Minta agar salah satunya dikeluarkan.",
    "code.not_registered": "PC ini belum terdaftar.",
    "code.rate_limited": "Terlalu banyak percobaan. Tunggu satu menit lalu coba lagi.",
    "code.not_yours": "VPN PC ini dimasukkan oleh pengguna Linux lain. Hanya dia, atau administrator, yang dapat mengubahnya.",
    "code.caller_unknown": "Layanan VPN tidak dapat mengetahui pengguna Linux mana yang bertanya, jadi tidak ada yang diubah.",
    "code.type_credentials": "Ketik nama pengguna dan kata sandi Anda.",
    "code.sign_in_first": "Masuk dulu.",
    "code.password_changed": "Kata sandi Anda sudah diganti.",
    "code.use_workspace_address": "Nama pengguna ini ada di lebih dari satu workspace di server ini. Ketik alamat workspace Anda sendiri sebagai server; pengelola VPN Anda dapat memberikannya.",
    "code.ws_empty": "Ketik nama workspace Anda.",
    "code.ws_no_base": "Aplikasi ini dibuat tanpa domain workspace; ketik alamat lengkap server.",
    "code.ws_rule": "Nama workspace terdiri dari 3 sampai 30 huruf, angka, dan tanda hubung.",
    "code.server_empty": "Ketik alamat server VPN.",
    "code.server_https": "Server harus dihubungi lewat https.",
    "code.server_not_address": "Itu bukan alamat server.",
    "code.server_just_name": "Ketik nama server saja, misalnya vpn.example.com",
    "code.ws_not_workspace": "Itu bukan alamat workspace. Ketik nama workspace saja, atau pilih Server sendiri.",
    "code.port_rule": "Port adalah angka dari 1 sampai 65535.",
    "code.ws_or_credentials": "Nama workspace, nama pengguna, atau kata sandi salah. Periksa lagi.",
    "code.unreachable": "Server tidak dapat dihubungi. Periksa alamatnya dan koneksi internet PC ini.",
    "code.profile_duplicate": "Profil {name} sudah memakai akun ini.",
    "code.profile_limit": "Paling banyak 10 profil. Hapus satu untuk menambah yang lain.",
    "code.label_rule": "Nama profil terdiri dari 1 sampai 40 karakter.",
    "code.label_taken": "Profil lain sudah memakai nama itu.",
    "code.profile_not_found": "Profil itu sudah tidak ada di PC ini.",
    "code.edit_done": "Profil diperbarui. PC ini sekarang masuk sebagai {user} di {ws}.",
    "code.edit_old_kept": "Profil diperbarui. PC ini masih tercatat di {old_ws} ({old_user}) karena server lama tidak dapat dihubungi; pengelola VPN Anda dapat menghapusnya di console.",
    "code.delete_done": "Profil {name} sudah dihapus.",
    "code.delete_unreachable": "Server tidak dapat dihubungi, jadi PC ini masih tercatat di workspace {ws}.",
    "code.delete_needs_signin": "Profil ini sedang tidak masuk. Masukkan kata sandi agar PC ini dikeluarkan dari workspace {ws}.",
    "code.other_account": "VPN sedang dipakai oleh akun Linux lain di PC ini.",
    "code.state_not_saved": "PC ini tidak dapat menyimpan profil Anda: {reason}. PC ini terus mencoba menyimpannya.",
  },
};

function hasText(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) && typeof table[key] === 'string' &&
    table[key] !== '';
}

// The text of `key` in the current language (else English, else the key itself) with every
// "{name}" of `vars` filled in, name by name in the object's order.
function t(key, vars) {
  var text = key;
  if (hasText(I18N[LANG] || {}, key)) text = I18N[LANG][key];
  else if (hasText(I18N.en, key)) text = I18N.en[key];
  if (vars) {
    Object.keys(vars).forEach(function (name) {
      // split/join, not replace: a value may hold "$&" or other replacement patterns.
      text = text.split('{' + name + '}').join(String(vars[name]));
    });
  }
  return text;
}

// The sentence for a said from the service: its code's words in the current language, or the
// service's own English when the code is empty or unknown here. Never nothing for a sentence.
function said(code, english, args) {
  if (code && hasText(I18N.en, 'code.' + code)) return t('code.' + code, args);
  return english;
}

function storedLang() {
  try {
    return window.localStorage.getItem('lang');
  } catch (e) {
    return null;  // a storage that throws counts as no choice
  }
}

// The language to start in: the stored choice, else the language the web view reports.
function pickLang() {
  var stored = storedLang();
  if (stored === 'en' || stored === 'id') return stored;
  var reported = String(navigator.language || '').toLowerCase();
  return reported.indexOf('id') === 0 ? 'id' : 'en';
}

function setLang(l) {
  LANG = l === 'id' ? 'id' : 'en';
  try {
    window.localStorage.setItem('lang', LANG);
  } catch (e) {
    // No storage: the choice lasts until the window closes.
  }
  applyStatic();
}

function applyStatic() {
  document.documentElement.lang = LANG;
  document.querySelectorAll('[data-i18n]').forEach(function (el) {
    el.textContent = t(el.getAttribute('data-i18n'));
  });
  document.querySelectorAll('[data-lang]').forEach(function (el) {
    el.classList.toggle('on', el.getAttribute('data-lang') === LANG);
  });
}

var LANG = pickLang();
