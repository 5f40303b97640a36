"""A call belongs to the document whose page API made it, and a refused call costs the shell nothing.

The real shell loads the panel and foreign pages over real HTTPS. A foreign
page that gets into the panel window (through a redirect of the panel's own
address, from a sign-in pop-up the panel opens on another site, or from a
cross-origin frame of the panel that sends the top window away after a click)
has a same-origin pop-up keep its page API, sends the window back to the panel
and then calls through the kept API. Those calls must be judged as the foreign
document's, which the window no longer shows: refused, with no effect.

The speech client and the desktop's opener are stand-ins that record their
arguments (first on PATH), because an utterance or an opened package cannot be
observed from here; the update folder is looked at where the shell keeps it.
Clicks are real pointer events (xdotool), since the engine opens a window or
lets a frame move the top window only on a user's gesture.
"""

import json
import os
import sys
import time
import unittest

import harness
from test_bridge import BridgeTestCase, not_allowed

APP = f"https://{harness.APP_HOST}"
OTHER = f"https://{harness.OTHER_HOST}"
BACK = f"{APP}{harness.PANEL_PATH}?standalone=1&back=1"

# What the foreign document's kept API tries once the window shows the panel
# again: speech, a window query, and a whole update with a .deb name, which the
# shell would hand to the desktop's opener and then exit.
ATTACK_CALLS = [
    ["tts_speak", {"text": "foreign words", "lang": "en"}],
    ["core:window|title", {}],
    ["velko_update_begin", {"filename": "foreign.deb", "total": 3}],
    ["velko_update_chunk", {"data": "QUJD"}],
    ["velko_update_install", {}],
]

HEAD = harness.REPORT_SCRIPT + """
<style>html, body { margin: 0; height: 100%; } iframe { border: 0; width: 100%; height: 100%; display: block; }</style>
<script>
function outcome(promise) {
  return promise.then(function (value) { return {outcome: 'resolved', value: value, type: typeof value}; },
                      function (error) { return {outcome: 'rejected', value: String(error)}; });
}
function wait(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
</script>
"""


def page(body, script=""):
    return f"<!doctype html><html><head><meta charset=utf-8><title>t</title>{HEAD}<script>{script}</script>" \
           f"</head><body>{body}</body></html>"


# Every load of the panel reports itself and whether its own API works there.
PANEL_SCRIPT = """
addEventListener('load', async function () {
  velkoReport({kind: 'panel', href: location.href,
               call: await outcome(window.__VELKO_SHELL__.invoke('tts_available'))});
});
"""

# The foreign page in the panel window opens a same-origin pop-up on a click.
FOREIGN_SCRIPT = """
addEventListener('load', function () {
  velkoReport({kind: 'foreign', api: typeof window.__VELKO_SHELL__}).then(function () { window.reported = true; });
});
addEventListener('click', function () { window.open('/keeper', 'keeper', 'width=400,height=300'); });
"""

# A pop-up of the foreign site: keeps the API of the foreign document its opener
# shows, sends the opener back to the panel, waits until the panel is shown
# (its document is cross-origin again) and calls through the kept API.
KEEPER_SCRIPT = """
var CALLS = @CALLS@;
async function openerShowsForeign() {
  for (var i = 0; i < 300; i++) {
    try {
      if (opener.reported && opener.__VELKO_SHELL__) return;
    } catch (e) {}
    await wait(50);
  }
  throw new Error('the opener never showed the foreign page');
}
async function openerLeft() {
  for (var i = 0; i < 300; i++) {
    try { void opener.document.title; } catch (e) { return; }
    await wait(50);
  }
  throw new Error('the opener never went back to the panel');
}
addEventListener('load', async function () {
  try {
    if (@SEND_OPENER@) opener.location = @FOREIGN@;
    await openerShowsForeign();
    var inv = opener.__VELKO_SHELL__.invoke;
    opener.location = @BACK@;
    await openerLeft();
    await wait(1500);
    var results = [];
    for (var i = 0; i < CALLS.length; i++) results.push(await outcome(inv(CALLS[i][0], CALLS[i][1])));
    velkoReport({kind: 'attack', results: results});
  } catch (e) {
    velkoReport({kind: 'attack', error: String(e)});
  }
});
"""


def keeper(send_opener, calls=ATTACK_CALLS, back=BACK):
    script = KEEPER_SCRIPT.replace("@CALLS@", json.dumps(calls)).replace("@SEND_OPENER@", json.dumps(send_opener))
    script = script.replace("@FOREIGN@", json.dumps(f"{OTHER}/attack")).replace("@BACK@", json.dumps(back))
    return page("<p>pop-up</p>", script)


class DocumentTestCase(BridgeTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.opener_log = os.path.join(cls.env.root, "xdg-open.log")
        harness.install_recorder(cls.stand_ins, "xdg-open", cls.opener_log)

    def setUp(self):
        super().setUp()
        if os.path.exists(self.opener_log):
            os.unlink(self.opener_log)

    def handed(self):
        return harness.recorded(self.opener_log)

    def click_main(self, program):
        window = self.x.find_window(program.pid)
        _, _, width, height = self.x.geometry(window)
        self.x.run(["xdotool", "mousemove", "--window", str(window), str(width // 2), str(height // 2), "click", "1"])

    def panel_loads(self, program, back):
        """Waits for a load of the panel (the first or the one after coming back) and checks it may call."""
        while True:
            data = self.expect_report("panel", program, where=harness.APP_HOST)["data"]
            if ("back=1" in data["href"]) == back:
                break
        self.assertEqual(data["call"]["type"], "boolean", f"the panel's own call failed: {data}")
        return data

    def assert_nothing_happened(self, program, attack):
        self.assertNotIn("error", attack, attack)
        got = [(cmd, r["outcome"], r["value"]) for (cmd, _), r in zip(ATTACK_CALLS, attack["results"])]
        self.assertEqual(got, [(cmd, "rejected", not_allowed(cmd)) for cmd, _ in ATTACK_CALLS])
        # Time for a late effect of an admitted call to land.
        time.sleep(1.5)
        self.assertEqual(self.utterances(), [], "the kept API made the shell speak")
        self.assertEqual(self.update_files(program), [], "the kept API wrote a file into the update folder")
        self.assertEqual(self.handed(), [], "the kept API had a file handed to the desktop's opener")
        self.assertTrue(program.alive(), f"the shell ended: {program.stderr()[-2000:]}")
        self.assertEqual(self.x.title(self.x.find_window(program.pid)), harness.WINDOW_TITLE)


class KeptForeignApi(DocumentTestCase):
    def serve_foreign(self):
        self.env.routes.set("/attack", page("<p>foreign</p>", FOREIGN_SCRIPT), host=harness.OTHER_HOST)
        self.env.routes.set("/keeper", keeper(False), host=harness.OTHER_HOST)

    @harness.x11_only("opens a pop-up with a real click")
    def test_api_of_a_foreign_page_reached_by_a_redirect_is_refused_after_the_window_went_back(self):
        self.serve_foreign()
        served = []

        def panel(request):
            # The panel's address sends the first load away; the panel itself is there when the window comes back.
            served.append(request.path)
            if len(served) == 1:
                return harness.Response("", "text/plain", 302, {"Location": f"{OTHER}/attack"})
            return harness.Response(page("<p>panel</p>", PANEL_SCRIPT))
        self.env.routes.set(harness.PANEL_PATH, panel, host=harness.APP_HOST)
        program = self.start()
        self.assertEqual(self.expect_report("foreign", program, where=harness.OTHER_HOST)["data"]["api"], "object")
        self.click_main(program)
        self.panel_loads(program, back=True)
        attack = self.expect_report("attack", program, where=harness.OTHER_HOST, timeout=60)["data"]
        self.assert_nothing_happened(program, attack)

    @harness.x11_only("opens the sign-in pop-up with a real click")
    def test_api_of_a_foreign_page_a_sign_in_pop_up_sent_the_window_to_is_refused_after_it_came_back(self):
        self.serve_foreign()
        script = PANEL_SCRIPT + f"""
addEventListener('click', function () {{
  // Opened blank, then sent on, as sign-in flows do.
  var w = window.open('', 'signin');
  w.location = {json.dumps(OTHER + '/signin')};
}});
"""
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        # The sign-in page itself sends its opener to the foreign page and keeps that page's API.
        self.env.routes.set("/signin", keeper(True), host=harness.OTHER_HOST)
        program = self.start()
        self.panel_loads(program, back=False)
        self.click_main(program)
        self.expect_report("foreign", program, where=harness.OTHER_HOST)
        self.panel_loads(program, back=True)
        attack = self.expect_report("attack", program, where=harness.OTHER_HOST, timeout=60)["data"]
        self.assert_nothing_happened(program, attack)

    @harness.x11_only("clicks into the frame and the foreign page")
    def test_api_of_a_foreign_page_a_frame_of_the_panel_sent_the_window_to_is_refused_after_it_came_back(self):
        self.serve_foreign()
        frame = f"<iframe src={json.dumps(OTHER + '/frame')}></iframe>"
        self.env.routes.set(harness.PANEL_PATH, page(frame, PANEL_SCRIPT), host=harness.APP_HOST)
        frame_script = ("addEventListener('load', function () { velkoReport({kind: 'frame'}); });"
                        f"addEventListener('click', function () {{ top.location = {json.dumps(OTHER + '/attack')}; }});")
        self.env.routes.set("/frame", page("<p>frame</p>", frame_script), host=harness.OTHER_HOST)
        program = self.start()
        self.panel_loads(program, back=False)
        self.expect_report("frame", program, where=harness.OTHER_HOST)
        self.click_main(program)
        self.expect_report("foreign", program, where=harness.OTHER_HOST)
        self.click_main(program)
        self.panel_loads(program, back=True)
        attack = self.expect_report("attack", program, where=harness.OTHER_HOST, timeout=60)["data"]
        self.assert_nothing_happened(program, attack)


class KeptPanelApi(DocumentTestCase):
    @harness.x11_only("opens a pop-up with a real click")
    def test_api_of_the_panel_kept_by_its_pop_up_is_refused_once_the_window_shows_a_foreign_page(self):
        # The reverse: the panel's own pop-up keeps the panel's API, which works,
        # then sends the window to a foreign page; the kept API must not pass
        # for the panel's there.
        script = PANEL_SCRIPT + "addEventListener('click', function () { window.open('/keeper', 'k', 'width=400,height=300'); });"
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        keeper_script = """
addEventListener('load', async function () {
  try {
    var inv = opener.__VELKO_SHELL__.invoke;
    var before = await outcome(inv('tts_available'));
    opener.location = @FOREIGN@;
    for (var i = 0; i < 300; i++) {
      try { void opener.document.title; await wait(50); } catch (e) { break; }
    }
    await wait(1500);
    var results = [];
    for (var j = 0; j < CALLS.length; j++) results.push(await outcome(inv(CALLS[j][0], CALLS[j][1])));
    velkoReport({kind: 'attack', before: before, results: results});
  } catch (e) {
    velkoReport({kind: 'attack', error: String(e)});
  }
});
""".replace("@FOREIGN@", json.dumps(f"{OTHER}/landing"))
        self.env.routes.set("/keeper", page("<p>pop-up</p>", f"var CALLS = {json.dumps(ATTACK_CALLS)};" + keeper_script),
                            host=harness.APP_HOST)
        self.env.routes.set("/landing", page("<p>foreign</p>", FOREIGN_SCRIPT), host=harness.OTHER_HOST)
        program = self.start()
        self.panel_loads(program, back=False)
        self.click_main(program)
        self.expect_report("foreign", program, where=harness.OTHER_HOST)
        attack = self.expect_report("attack", program, where=harness.APP_HOST, timeout=60)["data"]
        self.assertEqual(attack.get("before", {}).get("type"), "boolean", f"the kept API did not work at first: {attack}")
        self.assert_nothing_happened(program, attack)

    def test_a_same_document_call_still_works_after_history_push_state(self):
        script = """
addEventListener('load', async function () {
  var first = await outcome(window.__VELKO_SHELL__.invoke('tts_available'));
  history.pushState({}, '', '?standalone=1&pushed=1');
  var inv = window.__VELKO_SHELL__.invoke;
  var after = await outcome(inv('tts_available'));
  location.hash = 'moved';
  var hashed = await outcome(inv('core:window|title'));
  velkoReport({kind: 'pushed', href: location.href, first: first, after: after, hashed: hashed});
});
"""
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("pushed", program, where=harness.APP_HOST)["data"]
        self.assertEqual(data["href"], f"{APP}{harness.PANEL_PATH}?standalone=1&pushed=1#moved")
        self.assertEqual(data["first"]["type"], "boolean", data)
        self.assertEqual(data["after"], data["first"], "a call after pushState was not the panel's")
        self.assertEqual(data["hashed"], {"outcome": "resolved", "value": harness.WINDOW_TITLE, "type": "string"})


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


class CheapRefusals(DocumentTestCase):
    @harness.x11_only("reads the window's pixels through the X tools")
    def test_four_refused_256_mib_bodies_leave_the_shells_peak_memory_and_painting_alone(self):
        # The page waits for /go, so that the test reads the shell's peak memory before the first body.
        script = """
addEventListener('load', async function () {
  velkoReport({kind: 'ready'});
  while (true) {
    var go = await fetch('/go').then(function (r) { return r.ok; }, function () { return false; });
    if (go) break;
    await wait(100);
  }
  var piece = 'QUJD'.repeat(64 << 20);
  var results = [];
  for (var i = 0; i < 4; i++) {
    results.push(await outcome(window.__VELKO_SHELL__.invoke('velko_update_chunk', {data: piece})));
  }
  document.body.style.background = 'rgb(20, 200, 120)';
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    velkoReport({kind: 'sent', length: piece.length, results: results});
  }); });
});
"""
        self.env.routes.set("/big", page("", script), host=harness.OTHER_HOST)
        self.panel_goes_to(f"{OTHER}/big")
        program = self.start()
        self.expect_report("ready", program, where=harness.OTHER_HOST)
        time.sleep(1)
        before = vm_hwm_kib(program.pid)
        self.env.routes.set("/go", harness.Response("go", "text/plain"), host=harness.OTHER_HOST)
        sent = self.expect_report("sent", program, where=harness.OTHER_HOST, timeout=180)["data"]
        self.assertEqual(sent["length"], 256 << 20)
        self.assertEqual([(r["outcome"], r["value"]) for r in sent["results"]],
                         [("rejected", not_allowed("velko_update_chunk"))] * 4)
        grown = vm_hwm_kib(program.pid) - before
        self.assertLess(grown, 64 << 10, f"the shell's peak memory grew by {grown} KiB for refused bodies")
        # The window still paints: the colour the page set after its calls reaches the screen.
        window = self.x.find_window(program.pid)
        shot = os.path.join(self.env.root, "after-bodies.png")

        def painted():
            self.x.screenshot(window, shot)
            return harness.colour_share(shot, (20, 200, 120)) > 0.5
        harness.wait_until(painted, 20, "the page's new colour on screen")
        self.assertTrue(program.alive())

    @harness.x11_only("opens a pop-up with a real click")
    def test_a_hundred_thousand_refused_calls_write_a_few_dozen_lines_and_the_panel_is_answered_meanwhile(self):
        count = 100000
        panel_script = PANEL_SCRIPT + """
var answered = [];
var flooding = false;
addEventListener('message', async function (e) {
  if (e.data === 'started') {
    flooding = true;
    while (flooding) {
      answered.push(await outcome(window.__VELKO_SHELL__.invoke('tts_available')));
      await wait(20);
    }
  } else if (e.data && e.data.done !== undefined) {
    flooding = false;
    velkoReport({kind: 'trusted', answered: answered, flood: e.data});
  }
});
addEventListener('click', function () { window.open(@FLOOD@, 'flood', 'width=400,height=300'); });
""".replace("@FLOOD@", json.dumps(f"{OTHER}/flood"))
        flood_script = """
addEventListener('load', async function () {
  opener.postMessage('started', '*');
  await wait(200);
  var inv = window.__VELKO_SHELL__.invoke;
  var pending = [];
  for (var i = 0; i < @COUNT@; i++) pending.push(outcome(inv('tts_speak', {text: 'x' + i})));
  var results = await Promise.all(pending);
  var refused = results.filter(function (r) {
    return r.outcome === 'rejected' && r.value === 'Command tts_speak not allowed by ACL';
  }).length;
  opener.postMessage({done: results.length, refused: refused}, '*');
});
""".replace("@COUNT@", str(count))
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", panel_script), host=harness.APP_HOST)
        self.env.routes.set("/flood", page("<p>flood</p>", flood_script), host=harness.OTHER_HOST)
        program = self.start()
        self.panel_loads(program, back=False)
        self.click_main(program)
        trusted = self.expect_report("trusted", program, where=harness.APP_HOST, timeout=180)["data"]
        self.assertEqual(trusted["flood"], {"done": count, "refused": count})
        self.assertTrue(trusted["answered"], "the panel's calls got no answer while the flood ran")
        self.assertEqual({a["type"] for a in trusted["answered"]}, {"boolean"}, trusted["answered"][:5])
        time.sleep(1)
        lines = [line for line in program.stderr().splitlines() if "refused call" in line]
        self.assertLessEqual(len(lines), 60, f"{len(lines)} log lines for {count} refused calls: {lines[:3]}")
        self.assertGreater(len(lines), 0, "no refusal was logged at all")
        self.assertEqual(self.utterances(), [])

class AdmittedBodies(DocumentTestCase):
    def test_large_and_small_update_pieces_posted_at_once_arrive_whole_and_in_order(self):
        # The large pieces are held in the web process until the shell admits
        # the command; the pieces posted behind them must wait their turn, or
        # the file would come out shuffled. Nothing is awaited between calls.
        pieces = [("A", 300000), ("B", 3), ("C", 200001), ("D", 6), ("E", 90000)]
        script = """
addEventListener('load', async function () {
  var PIECES = @PIECES@;
  var total = 0;
  PIECES.forEach(function (p) { total += p[1]; });
  var inv = window.__VELKO_SHELL__.invoke;
  var calls = [outcome(inv('velko_update_begin', {filename: 'order.deb', total: total}))];
  PIECES.forEach(function (p) { calls.push(outcome(inv('velko_update_chunk', {data: btoa(p[0].repeat(p[1]))}))); });
  velkoReport({kind: 'pieces', results: await Promise.all(calls)});
});
""".replace("@PIECES@", json.dumps(pieces))
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        program = self.start()
        results = self.expect_report("pieces", program, where=harness.APP_HOST)["data"]["results"]
        self.assertEqual([r["outcome"] for r in results], ["resolved"] * 6, results)
        path = os.path.join(self.update_folder(program), "order.deb")
        self.assertEqual(results[0]["value"], path)
        sent = 0
        for index, (_, length) in enumerate(pieces):
            sent += length
            self.assertEqual(results[index + 1]["value"], sent, f"the answer to piece {index}")
        with open(path, "rb") as f:
            content = f.read()
        self.assertEqual(content, b"".join(letter.encode() * length for letter, length in pieces))


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
