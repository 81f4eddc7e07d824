'use strict';
// The console's page. Everything from the robot (nicknames, messages, log lines, plugin
// reasons) goes in as text nodes or form values, never as markup.
const $ = (id) => document.getElementById(id);
// The anti-forgery token comes only with the login's answer, and every request carries it.
// It is kept in this tab's sessionStorage so that a reload stays logged in: that store
// belongs to this origin alone (another port of the host has its own) and ends with the tab.
const csrfKey = 'lanxi.console.csrf';
let csrf = sessionStorage.getItem(csrfKey) || '', socket = null, libraryQuery = '';
function keepCsrf(value) { csrf = value || ''; if (csrf) sessionStorage.setItem(csrfKey, csrf); else sessionStorage.removeItem(csrfKey); }

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function note(text) { $('notice').textContent = text || ''; }

async function api(path, body) {
  const init = body === undefined ? {headers: {'X-CSRF-Token': csrf}}
    : {method: 'POST', headers: {'Content-Type': 'application/json', 'X-CSRF-Token': csrf}, body: JSON.stringify(body)};
  const r = await fetch('/api/' + path, init);
  if (r.status === 401) { keepCsrf(''); showLogin(); throw new Error('not logged in'); }
  const j = await r.json().catch(() => ({ok: false, error: 'HTTP ' + r.status}));
  if (r.status === 403 && /anti-forgery/.test(j.error || '')) { keepCsrf(''); showLogin(); throw new Error('not logged in'); }
  if (!r.ok || j.ok === false) { note('失败：' + (j.error || r.status)); throw new Error(j.error || r.status); }
  return j;
}

function showLogin() { $('app').hidden = true; $('login').hidden = false; if (socket) socket.close(); }

$('loginForm').addEventListener('submit', async (e) => {
  e.preventDefault();
  const r = await fetch('/api/login', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({token: $('token').value})});
  const j = await r.json().catch(() => ({}));
  if (!r.ok) { $('loginNote').textContent = '登录失败：' + (j.error || r.status); return; }
  $('token').value = '';
  $('loginNote').textContent = '';
  keepCsrf(j.csrf);
  start().catch(() => {});
});
$('logout').addEventListener('click', async () => { await api('logout', {}).catch(() => {}); keepCsrf(''); showLogin(); });

function head(h) {
  $('account').textContent = h.account ? '号码 ' + h.account : '';
  $('status').value = String(h.status);
  $('health').textContent = h.answering ? '会话正常' : (h.sessionNotice || '服务器没有回应');
  $('health').className = h.answering ? '' : 'bad';
}
function lists(l) {
  for (const [id, rows] of [['friends', l.friends], ['groups', l.groups]]) {
    const sel = $(id), keep = sel.selectedIndex;
    sel.replaceChildren(...rows.map((c) => el('option', c.name + (c.id ? ' (' + c.id + ')' : ''))));
    if (keep >= 0 && keep < rows.length) sel.selectedIndex = keep;
  }
}
function inboxRows(rows, atTop) {
  const body = $('inbox');
  const made = rows.map((r) => { const tr = el('tr'); const line = el('td', r.line);
    if (r.reply) line.append(el('div', '回复：' + r.reply + '（来源：' + r.source + '）'));
    tr.append(el('td', r.label), el('td', r.time), line); return tr; });
  if (atTop) body.prepend(...made); else body.append(...made);
  while (body.children.length > 200) body.lastChild.remove();
}
function logEntries(entries) {
  const list = $('log');
  for (const e of entries) list.append(el('li', '[' + e.area + '] ' + e.text, e.level));
  while (list.children.length > 200) list.firstChild.remove();
  list.scrollTop = list.scrollHeight;
}
function sends(s) {
  if (!s) return;
  const by = Object.entries(s.bySource).filter(([, n]) => n).map(([k, n]) => k + ' ' + n).join('，');
  $('sends').textContent = '成功 ' + s.accepted + '，被拒 ' + s.refused + '，失败 ' + s.failed + (by ? '；来源：' + by : '');
}
function plugins(rows) {
  const list = $('plugins');
  list.replaceChildren(...(rows || []).map((p, i) => {
    const li = el('li', undefined, p.enabled && !p.skipped ? '' : 'off');
    if (!p.skipped) {
      const box = el('input'); box.type = 'checkbox'; box.checked = p.enabled;
      box.addEventListener('change', () => api('plugins', {index: i, enabled: box.checked}).then((j) => plugins(j.plugins)).catch(() => {}));
      li.append(box);
    }
    li.append(el('span', (p.name || p.file) + (p.version ? ' ' + p.version : '') + (p.trigger ? '（触发：' + p.trigger + '）' : '')));
    const why = p.skipped ? p.reason : p.failure;
    if (why) li.append(el('span', why, 'reason'));
    return li;
  }));
}

async function refresh() {
  const s = await api('state');
  head(s); lists(s); sends(s.sends); plugins(s.plugins);
  $('inbox').replaceChildren(); inboxRows(s.inbox, false);
  $('log').replaceChildren(); logEntries(s.log);
  if (s.notices.length) note(s.notices[s.notices.length - 1]);
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  socket = new WebSocket(scheme + location.host + '/api/live');
  // The socket opens on the cookie; its first message names the session by the token.
  socket.addEventListener('open', (e) => { e.target.send(JSON.stringify({type: 'auth', csrf})); $('live').textContent = '实时'; });
  socket.addEventListener('message', (m) => {
    let u; try { u = JSON.parse(m.data); } catch (e) { return; }
    if (u.type !== 'update') return;
    if (u.inbox.length) inboxRows(u.inbox, true);
    if (u.log.length) logEntries(u.log);
    if (u.head) head(u.head);
    if (u.lists) lists(u.lists);
    if (u.notices && u.notices.length) note(u.notices[0]);
    if (u.inbox.length) api('state').then((s) => sends(s.sends)).catch(() => {});
  });
  socket.addEventListener('close', () => {
    $('live').textContent = '（实时更新断开）';
    if (!$('app').hidden && csrf) setTimeout(() => { refresh().then(connect).catch(() => {}); }, 3000);
  });
}

$('status').addEventListener('change', () => api('status', {status: Number($('status').value)}).catch(() => {}));
$('sendForm').addEventListener('submit', (e) => {
  e.preventDefault();
  const f = $('friends').selectedIndex, g = $('groups').selectedIndex;
  const list = document.activeElement === $('groups') || (f < 0 && g >= 0) ? 'groups' : 'friends';
  const row = list === 'groups' ? g : f;
  if (row < 0) { note('请先选好友或群'); return; }
  api('send', {list, row, text: $('sendText').value}).then(() => { $('sendText').value = ''; note('已发送'); }).catch(() => {});
});
$('friends').addEventListener('change', () => { $('groups').selectedIndex = -1; });
$('groups').addEventListener('change', () => { $('friends').selectedIndex = -1; });

function library(j) {
  $('unsaved').textContent = j.unsaved ? '（有未保存的修改）' : '';
  $('library').replaceChildren(...j.rows.map((r) => {
    const tr = el('tr');
    for (const [column, value] of [[0, r.keyword], [1, r.reply]]) {
      const input = el('input'); input.value = value;
      input.addEventListener('change', () => api('library/edit', {row: r.row, column, text: input.value, q: libraryQuery}).then(library).catch(() => {}));
      const td = el('td'); td.append(input); tr.append(td);
    }
    const del = el('button', '删除'); del.type = 'button';
    del.addEventListener('click', () => api('library/delete', {row: r.row, q: libraryQuery}).then(library).catch(() => {}));
    const td = el('td'); td.append(del); tr.append(td);
    return tr;
  }));
}
function loadLibrary() { return api('library?q=' + encodeURIComponent(libraryQuery)).then(library); }
$('searchForm').addEventListener('submit', (e) => { e.preventDefault(); libraryQuery = $('search').value; loadLibrary().catch(() => {}); });
$('addForm').addEventListener('submit', (e) => {
  e.preventDefault();
  api('library/add', {keyword: $('newKeyword').value, reply: $('newReply').value, q: libraryQuery})
    .then((j) => { $('newKeyword').value = ''; $('newReply').value = ''; library(j); }).catch(() => {});
});
$('saveLibrary').addEventListener('click', () => api('library/save', {q: libraryQuery}).then((j) => { library(j); note('关键词库已保存'); }).catch(() => {}));
$('reloadLibrary').addEventListener('click', () => api('library/reload', {q: libraryQuery}).then(library).catch(() => {}));
$('testForm').addEventListener('submit', (e) => {
  e.preventDefault();
  api('test', {text: $('testText').value, chat: $('testChat').value}).then((j) => {
    $('testSteps').replaceChildren(...j.steps.map((s) => el('li', s)));
    $('testAnswer').textContent = !j.answers ? '不回答' : (j.replies.length ? '回答：' + j.replies.join(' / ') : '回答：命令的报告') + (j.source ? '（来源：' + j.source + '）' : '');
  }).catch(() => {});
});

const textFields = ['robotName', 'ownerAccounts', 'blacklist', 'replyChance', 'defaultReply', 'shakeReply', 'colour'];
const flagFields = ['autoReply', 'learningMode', 'memberNotices', 'groupAdmin', 'autoAccept', 'useRandomColour', 'bold', 'italic', 'underline'];
function ruleRow(r) {
  const tr = el('tr');
  for (const k of ['groups', 'members', 'reason']) { const i = el('input'); i.name = k; i.value = r[k] || ''; const td = el('td'); td.append(i); tr.append(td); }
  return tr;
}
function settings(j) {
  const f = $('settingsForm').elements;
  for (const k of textFields) f[k].value = j.form[k];
  for (const k of flagFields) f[k].checked = j.form[k];
  f.fontSizeIndex.value = String(j.form.fontSizeIndex);
  f.colour.disabled = j.form.useRandomColour;
  $('rules').replaceChildren(...j.rules.map(ruleRow));
}
$('addRule').addEventListener('click', () => $('rules').append(ruleRow({})));
$('settingsForm').elements.useRandomColour.addEventListener('change', (e) => { $('settingsForm').elements.colour.disabled = e.target.checked; });
$('settingsForm').addEventListener('submit', (e) => {
  e.preventDefault();
  const f = $('settingsForm').elements, form = {fontSizeIndex: Number(f.fontSizeIndex.value)};
  for (const k of textFields) form[k] = f[k].value;
  for (const k of flagFields) form[k] = f[k].checked;
  const rules = [...$('rules').children].map((tr) => { const v = {}; for (const i of tr.querySelectorAll('input')) v[i.name] = i.value; return v; });
  api('settings', {form, rules}).then((j) => { settings(j); note('设置已保存'); }).catch(() => {});
});

async function start() {
  $('login').hidden = true; $('app').hidden = false;
  await refresh();
  await loadLibrary();
  settings(await api('settings'));
  connect();
}

(async () => {
  if (!csrf) { showLogin(); return; }
  const r = await fetch('/api/session', {headers: {'X-CSRF-Token': csrf}});
  if (!r.ok) { keepCsrf(''); showLogin(); return; }
  start().catch(() => {});
})();
