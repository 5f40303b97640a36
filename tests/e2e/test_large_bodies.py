"""Large call bodies end to end: what travels as bytes in a memory file is answered as before.

A JSON body of more than 64 KiB leaves the page API as its UTF-8 bytes and the
web-process module hands it to the shell as a sealed memory file instead of
inside the message. These tests drive the real shell over real HTTPS and check
that nothing the page can see changed: the bytes arrive exact even after the
page replaced every global the page API uses, a refused large call still gets
the not-allowed answer (its bad base64 is never looked at), a large piece that
is not base64 gets the shell's own error text, a large raw-bytes body gets the
bytes-payload error, and argument errors read as they do for small bodies.
"""

import hashlib
import json
import os
import sys
import unittest

import harness
from test_bridge import not_allowed
from test_documents import OTHER, DocumentTestCase, page

# Every global the page API could have used, replaced after it was installed:
# constructors, the encoder and its methods, the typed-array getters, JSON, and
# getters on Object.prototype for the names the encoder's answer carries.
SABOTAGE = """
(function () {
  function broken() { throw new Error('a replaced global was used'); }
  var TA = Object.getPrototypeOf(Uint8Array.prototype);
  ['buffer', 'length', 'byteLength', 'byteOffset'].forEach(function (name) {
    Object.defineProperty(TA, name, {get: broken, configurable: true});
  });
  ['encode', 'encodeInto'].forEach(function (name) { TextEncoder.prototype[name] = broken; });
  ['read', 'written'].forEach(function (name) {
    Object.defineProperty(Object.prototype, name, {get: broken, set: broken, configurable: true});
  });
  window.restoreGlobals = (function (saved) {
    return function () { window.JSON = saved.JSON; window.Uint8Array = saved.Uint8Array; };
  })({JSON: window.JSON, Uint8Array: window.Uint8Array});
  TA.subarray = broken;
  TA.set = broken;
  window.TextEncoder = broken;
  window.Uint8Array = broken;
  window.ArrayBuffer = broken;
  window.DataView = broken;
  window.JSON = {parse: broken, stringify: broken};
  Reflect.apply = broken;
})();
"""

# The same bytes the driver computes: a pseudo-random piece of `size` bytes.
PIECE_SCRIPT = """
function pieceBytes(size, seed) {
  var raw = new Uint8Array(size);
  for (var i = 0; i < size; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    raw[i] = seed >>> 24;
  }
  return raw;
}
function base64Of(raw) {
  var binary = '';
  for (var i = 0; i < raw.length; i += 0x8000) binary += String.fromCharCode.apply(null, raw.subarray(i, i + 0x8000));
  return btoa(binary);
}
"""


def piece_bytes(size, seed):
    out = bytearray(size)
    for i in range(size):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = seed >> 24
    return bytes(out)


# Sizes around the 64 KiB limit and well past it; each piece has its own seed.
PIECES = [(49151, 1), (49152, 2), (49153, 3), (1 << 20, 4), (3 << 20, 5)]

# A JSON text far past the limit with every width of UTF-8 in it and characters JSON escapes.
WIDE_TEXT = "a\u00fc\u20ac\U0001F600\"\\\n" * 20000


def typed(outcome):
    """An outcome as harness.rejected writes one: the test pages give a rejection's value without its type."""
    return outcome if outcome["outcome"] == "resolved" else dict(outcome, type=typeof_text(outcome["value"]))


def typeof_text(value):
    return "string" if isinstance(value, str) else type(value).__name__


class LargeBodies(DocumentTestCase):
    def test_large_pieces_arrive_byte_exact_after_the_page_replaced_every_global_the_api_uses(self):
        script = PIECE_SCRIPT + """
addEventListener('load', async function () {
  var PIECES = @PIECES@;
  var texts = PIECES.map(function (p) { return base64Of(pieceBytes(p[0], p[1])); });
  var wide = @WIDE@;
  var api = window.__VELKO_SHELL__;
  var events = [];
  await api.listen('wide', function (e) { events.push(e.payload); });
  @SABOTAGE@
  var results = [await outcome(api.invoke('velko_update_begin', {filename: 'exact.deb'}))];
  for (var i = 0; i < texts.length; i++) results.push(await outcome(api.invoke('velko_update_chunk', {data: texts[i]})));
  results.push(await outcome(api.emit('wide', {text: wide})));
  // Short enough to stay a string in the page API, long enough in UTF-8 to go as a file.
  var euros = '\u20ac'.repeat(30000);
  results.push(await outcome(api.emit('wide', {text: euros})));
  while (events.length < 2) await wait(20);
  restoreGlobals();
  velkoReport({kind: 'exact', results: results, same: events[0].text === wide, wide: events[0].text.length,
               euros: events[1].text === euros});
});
""".replace("@PIECES@", json.dumps(PIECES)).replace("@WIDE@", json.dumps(WIDE_TEXT)).replace("@SABOTAGE@", SABOTAGE)
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("exact", program, where=harness.APP_HOST, timeout=120)["data"]
        path = os.path.join(self.update_folder(program), "exact.deb")
        received = 0
        want = [{"outcome": "resolved", "value": path, "type": "string"}]
        for size, _ in PIECES:
            received += size
            want.append({"outcome": "resolved", "value": received, "type": "number"})
        want += [{"outcome": "resolved", "value": None, "type": "object"}] * 2
        self.assertEqual(data["results"], want)
        expected = b"".join(piece_bytes(size, seed) for size, seed in PIECES)
        with open(path, "rb") as f:
            content = f.read()
        self.assertEqual(len(content), len(expected))
        self.assertEqual(hashlib.sha256(content).hexdigest(), hashlib.sha256(expected).hexdigest())
        self.assertEqual(data["wide"], len(WIDE_TEXT.encode("utf-16-le", "surrogatepass")) // 2)
        self.assertTrue(data["same"], "the wide text came back changed")
        self.assertTrue(data["euros"], "the text of euro signs came back changed")

    def test_large_bodies_get_the_answers_small_ones_get(self):
        script = """
addEventListener('load', async function () {
  var inv = window.__VELKO_SHELL__.invoke;
  var big = 'QUJD'.repeat(100000);
  var raw = new Uint8Array(300000);
  for (var i = 0; i < raw.length; i++) raw[i] = 65 + i % 26;
  var results = [];
  results.push(await outcome(inv('velko_update_begin', {filename: 'answers.deb'})));
  results.push(await outcome(inv('velko_update_chunk', {data: big + '!' + big})));
  results.push(await outcome(inv('velko_update_chunk', {data: big.replace(/Q/g, '-')})));
  results.push(await outcome(inv('velko_update_chunk', raw.buffer)));
  results.push(await outcome(inv('velko_update_chunk', raw)));
  results.push(await outcome(inv('velko_update_chunk', {other: big})));
  results.push(await outcome(inv('velko_update_chunk', {data: 5, other: big})));
  results.push(await outcome(inv('tts_speak', {text: 7, other: big})));
  results.push(await outcome(inv('velko_update_begin', {filename: 'answers.deb', total: -1, other: big})));
  results.push(await outcome(inv('core:app|name', raw)));
  results.push(await outcome(inv('velko_update_chunk', {data: big})));
  velkoReport({kind: 'answers', results: results});
});
"""
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        program = self.start()
        results = self.expect_report("answers", program, where=harness.APP_HOST, timeout=60)["data"]["results"]
        path = os.path.join(self.update_folder(program), "answers.deb")
        bytes_payload = ("invalid args `data` for command `velko_update_chunk`: command velko_update_chunk expected"
                         " a value for key data but the IPC call used a bytes payload")
        cases = [
            ("begin", {"outcome": "resolved", "value": path, "type": "string"}),
            ("a large piece with one byte outside the alphabet", harness.rejected("bad base64")),
            ("a large piece in the URL-safe alphabet", harness.rejected("bad base64")),
            ("a large ArrayBuffer", harness.rejected(bytes_payload)),
            ("a large typed array", harness.rejected(bytes_payload)),
            ("a large object without data", harness.rejected(
                "invalid args `data` for command `velko_update_chunk`: command velko_update_chunk missing required"
                " key data")),
            ("a large object with a number for data", harness.rejected(
                "invalid args `data` for command `velko_update_chunk`: invalid type: integer `5`, expected a string")),
            ("a large object with a number for text", harness.rejected(
                "invalid args `text` for command `tts_speak`: invalid type: integer `7`, expected a string")),
            ("a large object with a negative total", harness.rejected(
                "invalid args `total` for command `velko_update_begin`: invalid value: integer `-1`,"
                " expected an unsigned 64-bit integer")),
            ("a command that reads no arguments, with large raw bytes",
             {"outcome": "resolved", "value": "Velko-workspace-admin", "type": "string"}),
            ("a large good piece after all that", {"outcome": "resolved", "value": 300000, "type": "number"}),
        ]
        self.assertEqual(len(results), len(cases))
        for (label, want), got in zip(cases, results):
            self.assertEqual(typed(got), want, label)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"ABC" * 100000)
        self.assertEqual(self.utterances(), [])

    def test_a_foreign_page_gets_the_not_allowed_answer_for_large_bodies_whatever_they_hold(self):
        script = """
addEventListener('load', async function () {
  var inv = window.__VELKO_SHELL__.invoke;
  var big = 'QUJD'.repeat(100000);
  var raw = new Uint8Array(300000);
  var results = [];
  results.push(await outcome(inv('velko_update_chunk', {data: big + '!'})));
  results.push(await outcome(inv('velko_update_chunk', {data: big})));
  results.push(await outcome(inv('velko_update_chunk', raw)));
  results.push(await outcome(inv('velko_update_begin', {filename: 'foreign.deb', total: -1, other: big})));
  velkoReport({kind: 'foreign', results: results});
});
"""
        self.env.routes.set("/big", page("<p>foreign</p>", script), host=harness.OTHER_HOST)
        self.panel_goes_to(f"{OTHER}/big")
        program = self.start()
        results = self.expect_report("foreign", program, where=harness.OTHER_HOST, timeout=60)["data"]["results"]
        self.assertEqual([(r["outcome"], r["value"]) for r in results],
                         [("rejected", not_allowed("velko_update_chunk"))] * 3
                         + [("rejected", not_allowed("velko_update_begin"))])
        self.assertEqual(self.update_files(program), [])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
