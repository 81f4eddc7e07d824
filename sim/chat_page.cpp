// The chat page: a person in a browser plays the robot's friends, group members and
// strangers, sees the robot's answers, and pulls the stand-in's levers (shake, join request,
// member notices, kick, faults) through the same /_sim/ control operations the tests use.
// Everything a person typed or a nickname holds is put into the page as text by chat.js.

#include <algorithm>

#include "sim/server_impl.h"

namespace lanxi::sim {

namespace {

// The server keeps at most this many chat lines; chat.js trims its own list to the same 500.
constexpr std::size_t kChatLines = 500;

// Only the stand-in's own page: no inline script, no outside sources.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr const char* kHtml = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>岚汐 替身聊天页</title>
<link rel="stylesheet" href="/_sim/chat.css"><script src="/_sim/chat.js" defer></script></head>
<body>
<header><h1>替身聊天页</h1><span id="robot"></span><span id="status"></span></header>
<main>
<section id="people"><h2>扮演</h2>
<select id="who" size="12"></select>
<p class="hint">好友私聊，群成员在群里说话，陌生人经群发临时消息。</p>
</section>
<section id="talk"><h2 id="title">对话</h2>
<ol id="lines"></ol>
<form id="say"><input id="text" autocomplete="off" placeholder="以所选身份输入消息"><button>发送</button>
<button type="button" id="face">发表情</button></form>
</section>
<section id="levers"><h2>操作</h2>
<button type="button" id="shake">抖动窗口</button>
<button type="button" id="join">申请入群</button>
<button type="button" id="joined">成员入群通知</button>
<button type="button" id="left">成员退群通知</button>
<button type="button" id="kick">踢下线</button>
<h3>故障</h3>
<select id="faultPath"><option>/channel/poll2</option><option>/channel/send_buddy_msg2</option>
<option>/channel/send_qun_msg2</option><option>/channel/send_sess_msg2</option><option>/api/get_user_friends2</option></select>
<select id="faultKind"><option value="500">HTTP 500</option><option value="hang">不回答</option>
<option value="close">半途断开</option><option value="garbage">乱码</option><option value="truncated">截断</option>
<option value="delay">延迟 3 秒</option></select>
<button type="button" id="fault">打开</button><button type="button" id="clear">全部关闭</button>
<p id="note" role="status"></p>
</section>
</main></body></html>
)";

// Served as /_sim/chat.css because style-src 'self' rules out inline styles. The "robot" and
// "refused" classes that chat.js sets colour a line by its sender and by whether the answer was
// refused.
constexpr const char* kCss =
    R"(body{margin:0;font:14px/1.5 "Noto Sans CJK SC","WenQuanYi Micro Hei",sans-serif;background:#f3f5f8;color:#222}
header{display:flex;gap:1em;align-items:baseline;padding:.4em 1em;background:#2c5d8f;color:#fff}
header h1{font-size:1.2em;margin:0}main{display:grid;grid-template-columns:19em 1fr 15em;gap:1em;padding:1em}
section{background:#fff;border:1px solid #ccd;border-radius:6px;padding:.6em;min-width:0}h2{font-size:1em;margin:0 0 .4em}
h3{font-size:.95em;margin:.8em 0 .3em}#who{width:100%}.hint{color:#667;font-size:.85em}
#lines{list-style:none;margin:0;padding:0;height:26em;overflow-y:auto;border:1px solid #eee}
#lines li{padding:.3em .5em;border-bottom:1px solid #f0f0f0;overflow-wrap:anywhere}#lines li.robot{background:#eef6ff}
#lines li.refused{background:#fff0f0}.who{color:#2c5d8f;font-weight:bold;margin-right:.5em}.sys{color:#888}
#lines img{height:1.6em;vertical-align:middle}#lines img.cface{height:5em}
#say{display:flex;gap:.4em;margin-top:.5em}#text{flex:1;padding:.3em}#levers button{display:block;width:100%;margin:.2em 0}
#levers select{width:100%;margin:.2em 0}#note{color:#a33;overflow-wrap:anywhere}
)";

// load() rebuilds the people list from /_sim/state: friends first, then each group's members other
// than the robot, then every remaining user as a stranger tied to the robot's first group. The
// robot is the first account with an active session, or else the first account. The selection is
// kept by index, so a rebuilt list can move it to another person. poll() asks for lines after
// `last` every 700 ms, clears the list on reset, and reloads the state whenever lines arrived.
// Levers post to /_sim/events for the robot's account; with no robot, nothing is sent.
constexpr const char* kJs = R"('use strict';
// Outside text (nicknames, messages) goes into the page as text nodes only.
const $ = (id) => document.getElementById(id);
let robot = null, people = [], users = {}, groups = {}, last = 0;
function el(tag, text, cls) { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; if (cls) e.className = cls; return e; }
async function call(path, body) {
  const r = await fetch('/_sim/' + path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  const j = await r.json().catch(() => ({ok: false, error: 'HTTP ' + r.status}));
  $('note').textContent = j.ok ? '' : '失败：' + (j.error || r.status);
  return j.ok;
}
function chosen() { return people[$('who').selectedIndex] || null; }
function nick(uin) { return users[uin] ? users[uin].nick : uin; }
async function load() {
  const s = await (await fetch('/_sim/state')).json();
  users = {}; for (const u of s.users) users[u.uin] = u;
  groups = {}; for (const g of s.groups) groups[g.gid] = g;
  robot = s.accounts.find((a) => a.session.active) || s.accounts[0];
  if (!robot) return;
  $('robot').textContent = '机器人 ' + robot.nick + ' (' + robot.account + ')';
  $('status').textContent = robot.session.active ? '在线：' + robot.session.status : '未登录';
  const known = new Set([robot.uin]);
  people = [];
  for (const uin of robot.friends) { people.push({kind: 'friend', uin, label: '好友 ' + nick(uin)}); known.add(uin); }
  for (const gid of robot.groups) {
    const g = groups[gid]; if (!g) continue;
    for (const uin of g.members) if (uin !== robot.uin) { people.push({kind: 'member', uin, gid, label: g.name + ' 成员 ' + nick(uin)}); known.add(uin); }
  }
  const firstGroup = robot.groups[0] || '';
  for (const u of s.users) if (!known.has(u.uin)) people.push({kind: 'stranger', uin: u.uin, gid: firstGroup, label: '陌生人 ' + u.nick});
  const sel = $('who'), keep = sel.selectedIndex;
  sel.replaceChildren(...people.map((p) => el('option', p.label)));
  sel.selectedIndex = keep >= 0 && keep < people.length ? keep : 0;
  showTitle();
}
function showTitle() { const p = chosen(); $('title').textContent = p ? '对话：以 ' + p.label + ' 的身份' : '对话'; }
function pieces(li, list) {
  for (const p of list) {
    if (typeof p === 'string') li.append(document.createTextNode(p));
    else if (p && typeof p.face === 'number') { const i = el('img'); i.src = '/_sim/face/' + p.face + '.svg'; i.alt = '[表情' + p.face + ']'; li.append(i); }
    else if (p && typeof p.cface === 'string') { const i = el('img', undefined, 'cface'); i.src = '/cgi-bin/webqq_app/?cmd=2&bd=' + encodeURIComponent(p.cface); i.alt = '[图片]'; li.append(i); }
  }
}
const kinds = {shake_message: '抖动了窗口', join_request: '申请入群', member_joined: '入群', member_left: '退群', member_removed: '被移出群', kick_message: '会话被踢下线'};
function place(l) { return l.gid && groups[l.gid] ? '（' + groups[l.gid].name + '）' : ''; }
function show(l) {
  const li = el('li', undefined, l.fromRobot ? 'robot' : '');
  if (l.fromRobot) {
    const to = l.kind === 'send_qun_msg2' ? (groups[l.gid] ? groups[l.gid].name : l.gid) : nick(l.gid);
    li.append(el('span', '机器人 → ' + to, 'who'));
    if (l.retcode) { li.className = 'robot refused'; li.append(el('span', '（被拒绝 retcode ' + l.retcode + '）', 'sys')); }
    pieces(li, l.pieces);
  } else if (kinds[l.kind]) {
    li.append(el('span', nick(l.uin) + place(l), 'who'), el('span', kinds[l.kind] + (l.text ? '：' + l.text : ''), 'sys'));
  } else if (l.kind === 'message' || l.kind === 'group_message' || l.kind === 'sess_message') {
    li.append(el('span', nick(l.uin) + place(l), 'who')); pieces(li, l.pieces);
  } else return;
  const box = $('lines'), atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.append(li);
  while (box.children.length > 500) box.firstChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}
async function poll() {
  try {
    const j = await (await fetch('/_sim/chat/log?after=' + last)).json();
    if (j.reset) { $('lines').replaceChildren(); }
    for (const l of j.lines) show(l);
    last = j.last;
    if (j.lines.length) await load();
  } catch (e) { $('note').textContent = '替身没有回答'; }
  setTimeout(poll, 700);
}
function event(body) { return robot ? call('events', Object.assign({account: robot.account}, body)) : false; }
function say(content) {
  const p = chosen(); if (!p) return;
  if (p.kind === 'friend') return event({kind: 'message', uin: p.uin, content});
  if (p.kind === 'member') return event({kind: 'group_message', uin: p.uin, gid: p.gid, content});
  return event({kind: 'sess_message', uin: p.uin, gid: p.gid, content});
}
$('say').addEventListener('submit', (e) => { e.preventDefault(); const t = $('text').value; if (!t) return; say([t]); $('text').value = ''; });
$('face').addEventListener('click', () => say([{face: 14}]));
$('who').addEventListener('change', showTitle);
$('shake').addEventListener('click', () => { const p = chosen(); if (p) event({kind: 'shake_message', uin: p.uin}); });
const group = () => { const p = chosen(); return p && (p.gid || (robot && robot.groups[0])); };
$('join').addEventListener('click', () => { const p = chosen(); if (p) event({kind: 'join_request', uin: p.uin, gid: group(), text: '我想加入'}); });
$('joined').addEventListener('click', () => { const p = chosen(); if (p) event({kind: 'member_joined', uin: p.uin, gid: group(), op: 3}); });
$('left').addEventListener('click', () => { const p = chosen(); if (p) event({kind: 'member_left', uin: p.uin, gid: group()}); });
$('kick').addEventListener('click', () => event({kind: 'kick_message'}));
$('fault').addEventListener('click', () => call('faults', {path: $('faultPath').value, kind: $('faultKind').value, delayMs: 3000}));
$('clear').addEventListener('click', () => call('faults/clear', {}));
load().then(poll);
)";

// The route allows only one to three digits, so `face` is 0 to 999 and face % 5 is always a valid
// colour index: face 14, sent by the page's face button, takes the last colour. The number is
// written with std::to_string, so only digits enter the SVG text.
std::string FaceSvg(int face) {
    // A plain round face with its number: the stand-in ships no artwork.
    static const char* const kColors[] = {"#f6c343", "#f19a3e", "#7bc96f", "#6fa8dc", "#c27ba0"};
    std::string n = std::to_string(face);
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">"
               "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"") +
           kColors[face % 5] +
           "\" stroke=\"#555\"/><circle cx=\"8.5\" cy=\"9\" r=\"1.5\"/><circle cx=\"15.5\" cy=\"9\" r=\"1.5\"/>"
           "<path d=\"M7 14q5 5 10 0\" fill=\"none\" stroke=\"#333\"/>"
           "<text x=\"12\" y=\"23\" font-size=\"6\" text-anchor=\"middle\" font-family=\"sans-serif\">" +
           n + "</text></svg>";
}

// Text becomes a plain JSON string, a face becomes {face: n} and a custom face becomes {cface:
// name}; any other kind is dropped. chat.js's pieces() tells these apart by type, so the three
// shapes must stay distinct.
Json ChatPieces(const std::vector<Piece>& pieces) {
    Json list = Json::array();
    for (const Piece& p : pieces) {
        if (p.kind == Piece::Text) list.push_back(p.text);
        if (p.kind == Piece::Face) list.push_back(Json{{"face", p.face}});
        if (p.kind == Piece::CustomFace) list.push_back(Json{{"cface", p.text}});
    }
    return list;
}

bool SameSite(const httplib::Request& req) {
    // A browser names the page a request came from; another site's page may not pull the
    // stand-in's levers (a page on the internet could otherwise post to 127.0.0.1).
    std::string site = req.get_header_value("Sec-Fetch-Site");
    // A Sec-Fetch-Site of "same-origin" or "none", or no such header at all, falls through to the
    // Origin check.
    if (site == "cross-site" || site == "same-site") return false;
    std::string origin = req.get_header_value("Origin");
    // A client that sends no Origin header passes.
    if (origin.empty()) return true;
    return origin == "http://" + req.get_header_value("Host");
}

}  // namespace

// Numbers each line with the next chatSeq, starting at 1 and never lowered here, and drops the
// oldest lines beyond kChatLines: after 600 lines, chat holds seq 101 to 600. It takes no lock
// itself, while the log route reads chat and chatSeq under `lock`, so a caller must hold it.
void Server::Impl::NoteChat(ChatLine line) {
    line.seq = ++chatSeq;
    chat.push_back(std::move(line));
    while (chat.size() > kChatLines) chat.pop_front();
}

// Registers the page, script and style, the face images, the log, and a pre-routing guard. The
// guard refuses state-changing /_sim/ requests from another site's page before any route runs.
void Server::Impl::ChatRoutes() {
    // Every static resource gets the same headers: the restrictive policy, nosniff so the browser
    // keeps the declared type, and no-cache so each use is revalidated.
    auto page = [](const char* body, const char* type) {
        return [body, type](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", kPolicy);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-cache");
            res.set_content(body, type);
        };
    };
    http.Get("/_sim/chat", page(kHtml, "text/html; charset=utf-8"));
    http.Get("/_sim/chat.js", page(kJs, "text/javascript; charset=utf-8"));
    http.Get("/_sim/chat.css", page(kCss, "text/css; charset=utf-8"));
    // The pattern admits one to three digits only, so std::stoi cannot throw or overflow. The
    // image gets its own policy, which allows nothing but inline style.
    http.Get(R"(/_sim/face/(\d{1,3})\.svg)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.set_content(FaceSvg(std::stoi(req.matches[1].str())), "image/svg+xml");
    });
    // Answers with the lines whose seq exceeds `after`, together with the current chatSeq as
    // `last`, which the page sends back as `after` on its next request.
    http.Get("/_sim/chat/log", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t after = 0;
        auto query = QueryOf(req);
        // Digits under 20 characters, at most 19, always fit in uint64, so std::stoull cannot
        // throw; any other `after` counts as 0 and returns the whole kept log.
        if (auto it = query.find("after"); it != query.end() && IsDigits(it->second) && it->second.size() < 20) {
            after = std::stoull(it->second);
        }
        Json lines = Json::array();
        std::uint64_t last = 0;
        bool reset = false;
        {
            std::lock_guard guard(lock);
            last = chatSeq;
            reset = after > chatSeq;  // the page outlived a restart of the stand-in
            for (const ChatLine& l : chat) {
                // On reset every kept line is sent, whatever `after` was. Example: a page holding
                // last 800 asks a server whose chatSeq is 12, gets all 12 kept lines, and clears
                // its list first.
                if (l.seq <= after && !reset) continue;
                lines.push_back(Json{{"seq", l.seq},
                                     {"fromRobot", l.fromRobot},
                                     {"kind", l.kind},
                                     {"uin", l.uin},
                                     {"gid", l.gid},
                                     {"text", l.text},
                                     {"pieces", ChatPieces(l.pieces)},
                                     {"retcode", l.retcode}});
            }
        }
        // no-store makes each poll reach the server instead of a cached answer.
        res.set_header("Cache-Control", "no-store");
        res.set_content(DumpUtf8(Json{{"lines", lines}, {"last", last}, {"reset", reset}}) + "\n",
                        "application/json; charset=utf-8");
    });
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // GET and HEAD pass, so the page, script, style, faces and log always load; any other
        // method on a path beginning with /_sim/ must pass SameSite. rfind with position 0 tests
        // the prefix only.
        if (req.method != "GET" && req.method != "HEAD" && req.path.rfind("/_sim/", 0) == 0 && !SameSite(req)) {
            res.status = 403;
            res.set_content("{\"ok\":false,\"error\":\"a request from another site's page\"}\n",
                            "application/json; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

}  // namespace lanxi::sim
