#!/usr/bin/python3
"""Both pages in a real browser (Debian's chromium, headless, driven by Selenium): the terminal
robot with its console signed in to the stand-in, a person on the stand-in's chat page.

    browser_test.py BUILD_DIR SOURCE_DIR

LANXI_SCREENSHOTS=DIR also saves console.png and chat_page.png there. Everything listens on
loopback; the whole run is bounded by an alarm."""

import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import json

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("python3-selenium is missing (scripts/deps.sh installs it): skipped")
    sys.exit(77)

ACCOUNT = "2483577968"
# The desktop's hostile nicknames, and one that would run script as markup.
HOSTILE = "<i>斜</i><img src=x onerror=window.__pwned=1><a href=http://127.0.0.1/>链接</a>&amp;'</option>"
HOSTILE_UIN = "3900000001"


def fail(why):
    print("FAIL:", why, flush=True)
    sys.exit(1)


def wait_for(what, predicate, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = predicate()
            if value:
                return value
        except Exception:  # a page still loading
            pass
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def sim_post(port, path, body):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/_sim/{path}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.load(r)


def sim_get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/_sim/{path}", timeout=5) as r:
            return r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        fail(f"the stand-in's /_sim/{path} answered {e.code}: {e.read()[:300]!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The endpoint's access token, which the robot makes at its first start (config/onebot.token).
onebot_token = ""


def onebot_post(port, action, body):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/{action}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json",
                                          "Authorization": "Bearer " + onebot_token})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)


def library_pairs(path):
    """The keyword and reply pairs of a reply.ini as the robot writes it (GBK, a pair a line each)."""
    lines = open(path, "rb").read().decode("gbk").replace("\r\n", "\n").split("\n")
    return {(lines[i], lines[i + 1]) for i in range(len(lines) - 1) if lines[i] and (i == 0 or not lines[i - 1])}


# A page on another port of 127.0.0.1, and under a name that resolves to 127.0.0.1 (the browser
# maps rebound.test there, as a rebinding name server would): what it can reach of the console
# and of the OneBot endpoint, which it is never allowed to use.
HOSTILE_PAGE = """<!DOCTYPE html><html><body><pre id=out>running</pre><script>
const out = [], console_ = '%(console)s', onebot = '%(onebot)s';
async function attempt(name, run) {
  try { out.push(name + ': ' + await run()); } catch (e) { out.push(name + ': blocked (' + e.name + ')'); }
}
(async () => {
  // Plant a cookie of the console's name for every port of this host, sent before the real one.
  document.cookie = '%(cookie)s=planted; path=/api';
  out.push('cookies visible here: ' + JSON.stringify(document.cookie));
  await attempt('read session', async () => (await fetch(console_ + 'api/session', {credentials: 'include'})).text());
  await attempt('read state', async () => (await fetch(console_ + 'api/state', {credentials: 'include'})).text());
  await attempt('forge add', async () => (await fetch(console_ + 'api/library/add', {method: 'POST', mode: 'no-cors',
    credentials: 'include', headers: {'Content-Type': 'text/plain'},
    body: JSON.stringify({keyword: 'forged-fetch', reply: 'x'})})).type);
  await attempt('forge onebot', async () => (await fetch(onebot + 'send_private_msg', {method: 'POST', mode: 'no-cors',
    headers: {'Content-Type': 'text/plain'},
    body: JSON.stringify({user_id: 615050000, message: 'forged-onebot'})})).type);
  await attempt('read onebot', async () => (await fetch(onebot + 'get_login_info')).text());
  await attempt('read stand-in record', async () => (await fetch('%(sim)s_sim/requests')).text());
  document.getElementById('out').textContent = out.join('\\n');
  document.title = 'done';
})();
</script></body></html>"""


def main():
    global onebot_token
    build, source = sys.argv[1], sys.argv[2]
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        print("chromium or chromium-driver is missing (scripts/deps.sh installs them): skipped")
        sys.exit(77)
    signal.alarm(200)
    shots = os.environ.get("LANXI_SCREENSHOTS")
    work = tempfile.mkdtemp(prefix="lanxi-browser-")
    os.chmod(work, 0o755)
    procs = []
    driver = None
    try:
        os.makedirs(f"{work}/config")
        os.makedirs(f"{work}/plugin", mode=0o755)
        for name in os.listdir(f"{source}/scripts/demo/config"):
            shutil.copy(f"{source}/scripts/demo/config/{name}", f"{work}/config/{name}")

        sim = subprocess.Popen([f"{build}/lanxi-sim", "--port", "0", "--quiet", "--poll-hold", "2000"],
                               stdout=subprocess.PIPE, text=True)
        procs.append(sim)
        sim_port = int(re.search(r":(\d+)", sim.stdout.readline()).group(1))
        # A friend with a hostile nickname, there before the robot loads its list.
        sim_post(sim_port, "friends", {"owner": ACCOUNT, "uin": HOSTILE_UIN, "account": "39000001", "nick": HOSTILE})

        log = open(f"{work}/robot.out", "w+b")
        onebot_port = free_port()
        robot = subprocess.Popen([f"{build}/cli/lanxi-cli", "--workdir", work, "--server", f"127.0.0.1:{sim_port}",
                                  "--account", ACCOUNT, "--console", "127.0.0.1:0",
                                  "--onebot-http", f"127.0.0.1:{onebot_port}"],
                                 stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                 env=dict(os.environ, LANXI_PASSWORD="lanxi-demo"))
        procs.append(robot)

        def printed():
            log.seek(0)
            return log.read().decode("utf-8", "replace")
        console_port = int(wait_for("the console's address", lambda: re.search(r"http://127\.0\.0\.1:(\d+)/", printed())).group(1))
        token = open(f"{work}/console.token").read().strip()
        onebot_token = wait_for("the OneBot token's file",
                                lambda: os.path.exists(f"{work}/config/onebot.token")
                                and open(f"{work}/config/onebot.token").read().strip())
        if (os.stat(f"{work}/console.token").st_mode & 0o777) != 0o600:
            fail("the token file is not mode 600")
        # Its output is a file here, as a service's is the journal: the token is not in it,
        # only the file that holds it.
        if token in printed():
            fail("the token was printed where it is not a terminal")
        if f"{os.path.realpath(work)}/console.token" not in printed():
            fail("the output does not name the token's file: %r" % printed())
        wait_for("the robot's start", lambda: "开启成功" in printed(), 30)

        options = webdriver.ChromeOptions()
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1400,1100", "--lang=zh-CN", "--host-resolver-rules=MAP rebound.test 127.0.0.1"):
            options.add_argument(arg)
        options.add_argument(f"--user-data-dir={work}/chromium")
        options.binary_location = "/usr/bin/chromium"
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(20)
        driver.set_script_timeout(10)
        console = f"http://127.0.0.1:{console_port}/"

        # Log in with the token.
        driver.get(console)
        wait_for("the login form", lambda: driver.find_element(By.ID, "login").is_displayed())
        driver.find_element(By.ID, "token").send_keys("wrong-token")
        driver.find_element(By.CSS_SELECTOR, "#loginForm button").click()
        wait_for("the wrong token refused", lambda: "登录失败" in driver.find_element(By.ID, "loginNote").text)
        driver.find_element(By.ID, "token").clear()
        driver.find_element(By.ID, "token").send_keys(token)
        driver.find_element(By.CSS_SELECTOR, "#loginForm button").click()
        wait_for("the console", lambda: driver.find_element(By.ID, "app").is_displayed())
        console_tab = driver.current_window_handle

        # The hostile nickname is text in the friend list, and nothing ran.
        friends = wait_for("the friend list", lambda: [o.text for o in driver.find_elements(By.CSS_SELECTOR, "#friends option")]
                           if len(driver.find_elements(By.CSS_SELECTOR, "#friends option")) >= 3 else None)
        if not any(HOSTILE in f for f in friends):
            fail("the hostile nickname is not shown as text: %r" % friends)
        if driver.find_elements(By.CSS_SELECTOR, "#app img, #app i, #app a") or driver.execute_script("return window.__pwned"):
            fail("the hostile nickname became markup")

        # A person on the chat page: the message arrives in the console's message box.
        driver.switch_to.new_window("tab")
        chat_tab = driver.current_window_handle
        driver.get(f"http://127.0.0.1:{sim_port}/_sim/chat")
        who = wait_for("the people on the chat page", lambda: Select(driver.find_element(By.ID, "who"))
                       if len(driver.find_elements(By.CSS_SELECTOR, "#who option")) >= 3 else None)
        labels = [o.text for o in who.options]
        if not any(HOSTILE in label for label in labels) or driver.execute_script("return window.__pwned"):
            fail("the chat page shows the hostile nickname wrongly: %r" % labels)
        who.select_by_visible_text("好友 梧桐")

        def say(text):
            box = driver.find_element(By.ID, "text")
            box.send_keys(text)
            driver.find_element(By.CSS_SELECTOR, "#say button").click()
        say("浏览器来信")
        driver.switch_to.window(console_tab)
        wait_for("the message in the console's message box", lambda: "浏览器来信" in driver.find_element(By.ID, "inbox").text)
        if driver.find_element(By.ID, "status").get_attribute("value") != "1":
            fail("the console does not show the status the robot signed in with")

        # A keyword added in the console, tried in the tester, then typed on the chat page.
        driver.find_element(By.ID, "newKeyword").send_keys("芝麻开门")
        driver.find_element(By.ID, "newReply").send_keys("门开了")
        driver.find_element(By.CSS_SELECTOR, "#addForm button").click()
        wait_for("the unsaved mark", lambda: driver.find_element(By.ID, "unsaved").text)
        driver.find_element(By.ID, "saveLibrary").click()
        wait_for("the library saved", lambda: not driver.find_element(By.ID, "unsaved").text)
        # Saved means on disk: the pair is in config/reply.ini.
        wait_for("the pair in config/reply.ini", lambda: ("芝麻开门", "门开了") in library_pairs(f"{work}/config/reply.ini"), 5)
        driver.find_element(By.ID, "testText").send_keys("芝麻开门")
        driver.find_element(By.CSS_SELECTOR, "#testForm button").click()
        wait_for("the tester's answer", lambda: "门开了" in driver.find_element(By.ID, "testAnswer").text)
        driver.switch_to.window(chat_tab)
        say("芝麻开门")
        wait_for("the robot's answer on the chat page", lambda: "门开了" in driver.find_element(By.ID, "lines").text)
        if shots:
            driver.find_element(By.ID, "face").click()
            time.sleep(2)
            driver.save_screenshot(f"{shots}/chat_page.png")

        # A setting changed in the console lands in config/zrset.ini.
        driver.switch_to.window(console_tab)
        name = driver.find_element(By.CSS_SELECTOR, "#settingsForm input[name=robotName]")
        name.clear()
        name.send_keys("浏览器改名")
        driver.find_element(By.CSS_SELECTOR, "#settingsForm > button:not([type])").click()
        wait_for("the setting in config/zrset.ini",
                 lambda: "浏览器改名" in open(f"{work}/config/zrset.ini", "rb").read().decode("gbk", "replace"))
        if shots:
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(1400, min(height + 140, 3000))
            time.sleep(0.5)
            driver.save_screenshot(f"{shots}/console.png")
            driver.set_window_size(1400, 1100)

        # Another site's page posts to the console with the browser's cookie: refused.
        cookies = [c for c in driver.get_cookies() if c["name"].startswith("lanxi_console_")]
        if len(cookies) != 1 or cookies[0]["name"] != f"lanxi_console_{console_port}" or not cookies[0]["httpOnly"]:
            fail("the console's cookie is not its port's own HttpOnly cookie: %r" % cookies)
        session_cookie = cookies[0]["value"]
        csrf_js = "sessionStorage.getItem('lanxi.console.csrf')"
        # The OneBot endpoint's failures are told after the console's checks have all run.
        onebot_failures = []

        # The OneBot endpoint answers a program (so a forged send below would show).
        if onebot_post(onebot_port, "send_private_msg", {"user_id": 615050000, "message": "legit-onebot"}).get("status") != "ok":
            fail("the OneBot endpoint did not send for a program")
        wait_for("the OneBot send at the stand-in", lambda: "legit-onebot" in sim_get(sim_port, "sends"))

        class Attacker(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/hostile":
                    page = HOSTILE_PAGE % {"console": console, "onebot": f"http://127.0.0.1:{onebot_port}/",
                                           "sim": f"http://127.0.0.1:{sim_port}/", "cookie": f"lanxi_console_{console_port}"}
                else:
                    page = ("<form id=f method=post enctype=text/plain action='%sapi/library/add'>"
                            "<input name='{\"keyword\":\"forged\",\"reply\":\"x\",\"p\":\"' value='\"}'></form>"
                            "<script>document.getElementById('f').submit()</script>") % console
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page.encode())

            def log_message(self, *args):
                pass
        attacker = http.server.HTTPServer(("127.0.0.1", 0), Attacker)
        threading.Thread(target=attacker.serve_forever, daemon=True).start()
        driver.switch_to.new_window("tab")
        driver.get(f"http://127.0.0.1:{attacker.server_address[1]}/")
        wait_for("the forged request's answer", lambda: "api/library/add" in driver.current_url)
        answer = driver.find_element(By.TAG_NAME, "body").text
        if "another site" not in answer:
            fail("the forged request was not refused: %r" % answer)

        # The hostile page's own attempts: reading the console or the endpoint, stealing the
        # cookie, forging a keyword or a send, planting a cookie that would shut the owner out.
        driver.get(f"http://127.0.0.1:{attacker.server_address[1]}/hostile")
        wait_for("the hostile page's attempts", lambda: driver.title == "done")
        report = driver.find_element(By.ID, "out").text
        print(report, flush=True)
        lines = dict(line.split(": ", 1) for line in report.splitlines())
        if session_cookie in report:
            fail("the hostile page saw the console's session cookie")
        for name in ("read session", "read state", "read stand-in record"):
            if not lines.get(name, "").startswith("blocked"):
                fail(f"the hostile page could {name}: {lines.get(name)!r}")

        if not lines.get("read onebot", "").startswith("blocked"):
            onebot_failures.append("the hostile page could read the OneBot endpoint: %r" % lines.get("read onebot"))

        # A name that resolves to 127.0.0.1 (rebinding) reaches neither.
        driver.get(f"http://rebound.test:{console_port}/")
        if "岚汐" in driver.page_source or "is not this machine" not in driver.find_element(By.TAG_NAME, "body").text:
            fail("the console answered under a rebound name: %r" % driver.page_source[:300])
        status = driver.execute_async_script(
            "const done = arguments[0]; fetch('/api/state').then(r => done(r.status)).catch(e => done(String(e)))")
        if status != 403:
            fail("the console's interface answered under a rebound name: %r" % status)
        driver.get(f"http://rebound.test:{onebot_port}/get_login_info")
        if ACCOUNT in driver.page_source:
            onebot_failures.append("the OneBot endpoint answered under a rebound name: %r" % driver.page_source[:300])
        driver.close()

        # Nothing forged got through, and the planted cookie shut nobody out: the console,
        # reloaded, still works with its session.
        driver.switch_to.window(console_tab)
        planted = [c for c in driver.execute_cdp_cmd("Network.getAllCookies", {})["cookies"] if c["value"] == "planted"]
        if not planted or planted[0]["path"] != "/api":
            fail("the hostile page's cookie was not planted, so the check below proves nothing: %r" % planted)
        driver.refresh()
        wait_for("the console after a reload", lambda: driver.find_element(By.ID, "app").is_displayed())
        rows = driver.execute_async_script(
            "const done = arguments[0]; fetch('/api/library?q=forged', {headers: {'X-CSRF-Token': " + csrf_js + "}})"
            ".then(r => r.json()).then(j => done(j.rows ? j.rows.length : j)).catch(e => done(String(e)))")
        if rows != 0:
            fail("a forged keyword was added, or the owner was shut out: %r" % rows)
        time.sleep(1)
        if "forged-onebot" in sim_get(sim_port, "sends"):
            onebot_failures.append("the hostile page sent a message through the OneBot endpoint")
        # The chat page's requests carried the console's cookie; the stand-in kept none of it.
        if session_cookie in sim_get(sim_port, "requests"):
            fail("the stand-in's request record holds the console's session cookie")
        attacker.shutdown()
        if onebot_failures:
            fail("; ".join(onebot_failures))
        print("browser test passed", flush=True)
    finally:
        if driver:
            driver.quit()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
