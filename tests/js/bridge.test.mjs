// The desktop bridge script in a fresh script context per document: a fake
// window that records listeners and posted messages, and a fake page API whose
// invoke calls the test answers by hand. Origins are parsed by Node's own
// WHATWG URL implementation. Run with: node --test tests/js/
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const DOMAIN = "velko.test";
const SOURCE = readFileSync(new URL("../../assets/bridge.js", import.meta.url), "utf8").replaceAll(
  "@VELKO_PLATFORM_DOMAIN@",
  DOMAIN
);

// The test runner fails a test on any unhandled rejection, so every test also
// checks that nothing the script does escapes into a rejected promise, except
// for the speak result the script drops on purpose (see the rejected-speak test).

// Lets every pending promise continuation of both realms run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Plain outer-realm copies, so that values built inside the script's context
// compare equal to literals here.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

class Doc {
  constructor({ origin = `https://app.${DOMAIN}`, shell = true } = {}) {
    this.listeners = [];
    this.posts = [];
    this.calls = [];
    this.pending = [];
    this.postThrows = false;
    const doc = this;
    const window = {
      location: { origin },
      URL,
      addEventListener(type, listener) {
        doc.listeners.push({ type, listener });
      },
      postMessage(data, targetOrigin) {
        doc.posts.push({ to: "window", data: plain(data), targetOrigin });
        if (doc.postThrows) throw new Error("post refused");
      },
    };
    window.window = window;
    this.window = window;
    this.context = vm.createContext(window);
    if (shell) this.installShell();
  }

  // The page API: each call is recorded and left pending until answered.
  installShell() {
    const doc = this;
    delete this.window.__VELKO_SHELL__;
    this.window.__VELKO_SHELL__ = {
      invoke(cmd, args) {
        let resolve, reject;
        const promise = new Promise((res, rej) => {
          resolve = res;
          reject = rej;
        });
        const call = { cmd, args: plain(args), promise, resolve, reject };
        doc.calls.push(call);
        return promise;
      },
    };
  }

  run() {
    vm.runInContext(SOURCE, this.context, { filename: "bridge.js" });
    return this;
  }

  commands() {
    return this.calls.map((call) => call.cmd);
  }

  // Delivers one message event to the window's listeners, as the engine would.
  dispatch(data, { origin = this.window.location.origin, source = null } = {}) {
    const event = {
      data,
      origin,
      source,
      stopped: false,
      prevented: false,
      stopPropagation() {
        this.stopped = true;
      },
      stopImmediatePropagation() {
        this.stopped = true;
      },
      preventDefault() {
        this.prevented = true;
      },
    };
    for (const { type, listener } of this.listeners) {
      if (type === "message") listener(event);
    }
    return event;
  }

  // A document whose probe has already answered `answer`.
  async probed(answer) {
    this.dispatch({ type: "velko.tts.ping" });
    assert.deepEqual(this.commands(), ["tts_available"]);
    this.calls[0].resolve(answer);
    await settle();
    this.calls.length = 0;
    this.posts.length = 0;
    return this;
  }
}

// A sender window distinct from the page's own.
function sender() {
  const posts = [];
  return {
    posts,
    postMessage(data, targetOrigin) {
      posts.push({ data: plain(data), targetOrigin });
    },
  };
}

test("installation sets both globals, adds one message listener and no other global", () => {
  const doc = new Doc();
  const before = new Set(Object.keys(doc.window));
  doc.run();
  assert.equal(doc.window.__VELKO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(doc.window.__VELKO_DESKTOP__, true);
  assert.deepEqual(
    doc.listeners.map((l) => l.type),
    ["message"]
  );
  const added = Object.keys(doc.window).filter((key) => !before.has(key));
  assert.deepEqual(added.sort(), ["__VELKO_DESKTOP_BRIDGE_INSTALLED__", "__VELKO_DESKTOP__"]);
});

test("a second run in the same document adds no listener and keeps the first state", async () => {
  const doc = new Doc().run();
  await doc.probed(true);
  doc.run();
  assert.equal(doc.listeners.length, 1);
  doc.dispatch({ type: "velko.tts.ping" });
  await settle();
  assert.deepEqual(doc.commands(), [], "the probe's answer survived the second run");
  assert.equal(doc.posts.length, 1);
});

test("a document already marked as installed gets no listener", () => {
  const doc = new Doc();
  doc.window.__VELKO_DESKTOP_BRIDGE_INSTALLED__ = 1;
  doc.run();
  assert.equal(doc.listeners.length, 0);
  assert.equal(doc.window.__VELKO_DESKTOP__, undefined);
});

test("the probe runs once per document and its answer stands", async () => {
  const doc = new Doc().run();
  doc.dispatch({ type: "velko.tts.ping" });
  doc.calls[0].resolve(true);
  await settle();
  doc.dispatch({ type: "velko.tts.ping" });
  await settle();
  assert.deepEqual(doc.commands(), ["tts_available"]);
  assert.equal(doc.posts.length, 2);
  assert.deepEqual(plain(doc.calls[0].args), {});
});

test("a ping then a speak before the probe answers: the speak is dropped, the ping gets its pong", async () => {
  const doc = new Doc().run();
  doc.dispatch({ type: "velko.tts.ping" });
  doc.dispatch({ type: "velko.tts.speak", text: "too early" });
  await settle();
  assert.deepEqual(doc.commands(), ["tts_available"]);
  doc.calls[0].resolve(true);
  await settle();
  assert.deepEqual(doc.commands(), ["tts_available"], "no tts_speak");
  assert.deepEqual(doc.posts, [{ to: "window", data: { type: "velko.tts.pong" }, targetOrigin: `https://app.${DOMAIN}` }]);
});

test("a self-addressed ping gets exactly one pong, and the pong coming back is ignored", async () => {
  const doc = new Doc().run();
  // The page's window delivers what is posted to it back to its listeners.
  const post = doc.window.postMessage;
  doc.window.postMessage = (data, targetOrigin) => {
    post(data, targetOrigin);
    doc.dispatch(data, { source: doc.window });
  };
  doc.window.postMessage({ type: "velko.tts.ping" }, "*");
  doc.calls[0].resolve(true);
  await settle();
  await settle();
  const pongs = doc.posts.filter((p) => p.data.type === "velko.tts.pong");
  assert.equal(pongs.length, 1);
  assert.equal(pongs[0].targetOrigin, `https://app.${DOMAIN}`);
  assert.deepEqual(doc.commands(), ["tts_available"]);
});

test("the pong goes to the sender with its origin as target", async () => {
  const doc = new Doc().run();
  const frame = sender();
  doc.dispatch({ type: "velko.tts.ping" }, { origin: `https://frame.${DOMAIN}:8443`, source: frame });
  doc.calls[0].resolve(true);
  await settle();
  assert.deepEqual(frame.posts, [{ data: { type: "velko.tts.pong" }, targetOrigin: `https://frame.${DOMAIN}:8443` }]);
  assert.equal(doc.posts.length, 0);
});

test("an opaque origin is trusted only on an opaque page, and its pong targets any origin", async () => {
  const opaque = new Doc({ origin: "null" }).run();
  opaque.dispatch({ type: "velko.tts.ping" }, { origin: "null" });
  assert.deepEqual(opaque.commands(), ["tts_available"]);
  opaque.calls[0].resolve(true);
  await settle();
  assert.deepEqual(opaque.posts, [{ to: "window", data: { type: "velko.tts.pong" }, targetOrigin: "*" }]);

  const https = new Doc().run();
  https.dispatch({ type: "velko.tts.ping" }, { origin: "null" });
  assert.deepEqual(https.commands(), []);
});

test("no pong without native speech, without an invoke function, or when the probe fails", async () => {
  const cases = [
    { why: "probe answers false", setup: () => {}, answer: (doc) => doc.calls[0].resolve(false) },
    { why: "probe answers a falsy value", setup: () => {}, answer: (doc) => doc.calls[0].resolve(0) },
    { why: "probe rejects", setup: () => {}, answer: (doc) => doc.calls[0].reject("boom") },
    { why: "no page API at all", setup: (doc) => delete doc.window.__VELKO_SHELL__, answer: () => {} },
    {
      why: "invoke throws",
      setup: (doc) => {
        doc.window.__VELKO_SHELL__ = {
          invoke() {
            throw new Error("gone");
          },
        };
      },
      answer: () => {},
    },
    {
      why: "invoke returns no promise",
      setup: (doc) => {
        doc.window.__VELKO_SHELL__ = { invoke: () => true };
      },
      answer: () => {},
    },
    {
      why: "looking up the page API throws",
      setup: (doc) => {
        Object.defineProperty(doc.window, "__VELKO_SHELL__", {
          configurable: true,
          get() {
            throw new Error("no");
          },
        });
      },
      answer: () => {},
    },
  ];
  for (const c of cases) {
    const doc = new Doc().run();
    c.setup(doc);
    doc.dispatch({ type: "velko.tts.ping" });
    c.answer(doc);
    await settle();
    assert.deepEqual(doc.posts, [], c.why);
    // The failed probe's false stands: a speak afterwards is dropped too.
    doc.calls.length = 0;
    doc.installShell();
    doc.dispatch({ type: "velko.tts.speak", text: "hello" });
    await settle();
    assert.deepEqual(doc.commands(), [], c.why);
  }
});

test("a pong that cannot be posted is swallowed", async () => {
  const doc = new Doc().run();
  doc.postThrows = true;
  doc.dispatch({ type: "velko.tts.ping" });
  doc.calls[0].resolve(true);
  await settle();
  assert.equal(doc.posts.length, 1, "the post was tried");
});

test("origins are trusted by host name: own origin, platform domain and subdomains, loopback names", () => {
  const cases = [
    [`https://app.${DOMAIN}`, true, "the page's own origin"],
    [`https://${DOMAIN}`, true, "the platform domain itself"],
    [`https://a.b.${DOMAIN}`, true, "a deeper subdomain"],
    [`http://x.${DOMAIN}:8080`, true, "scheme and port play no part"],
    [`https://APP.${DOMAIN.toUpperCase()}`, true, "host names compare after URL normalisation"],
    [`https://evil${DOMAIN}`, false, "ending with the domain without the dot"],
    [`https://${DOMAIN}.evil.example`, false, "the domain as a prefix"],
    ["http://localhost:5173", true, "localhost at any port"],
    ["ws://localhost", true, "localhost with any scheme"],
    ["http://127.0.0.1:9", true, "IPv4 loopback at any port"],
    ["http://127.0.0.2", false, "another loopback address"],
    ["http://[::1]", false, "IPv6 loopback is not on the list"],
    ["https://localhost.evil.example", false, "localhost as a prefix"],
    ["null", false, "an opaque origin on an https page"],
    ["", false, "an empty origin"],
    ["not a url", false, "an unparsable origin"],
  ];
  for (const [origin, trusted, why] of cases) {
    const doc = new Doc().run();
    doc.dispatch({ type: "velko.tts.ping" }, { origin });
    assert.equal(doc.calls.length, trusted ? 1 : 0, `${why}: ${origin}`);
  }
});

test("speak passes the cut and trimmed text, the language and the rate by their rules", async () => {
  const long = "x".repeat(399) + "\u{1F600}" + "tail";
  const cases = [
    [{ text: "hello" }, { text: "hello", lang: "fa-IR", rate: 1 }, "defaults"],
    [{ text: "  padded  \n" }, { text: "padded", lang: "fa-IR", rate: 1 }, "trimmed"],
    [{ text: "\u00a0\u3000hi\u2003" }, { text: "hi", lang: "fa-IR", rate: 1 }, "Unicode white space trimmed"],
    [{ text: "a".repeat(500) }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }, "500 characters cut to 400"],
    [{ text: "b".repeat(398) + "  " + "c".repeat(100) }, { text: "b".repeat(398), lang: "fa-IR", rate: 1 }, "cut, then trimmed"],
    [{ text: long }, { text: "x".repeat(399) + "\ud83d", lang: "fa-IR", rate: 1 }, "the cut splits a surrogate pair"],
    [{ text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }, "an empty language is passed"],
    [{ text: "hi", lang: "en_US" }, { text: "hi", lang: "en_US", rate: 1 }, "the language is passed whole"],
    [{ text: "hi", lang: 5 }, { text: "hi", lang: "fa-IR", rate: 1 }, "a non-string language"],
    [{ text: "hi", lang: null }, { text: "hi", lang: "fa-IR", rate: 1 }, "a null language"],
    [{ text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }, "rate 2 is kept"],
    [{ text: "hi", rate: 0.5 }, { text: "hi", lang: "fa-IR", rate: 0.5 }, "rate 0.5 is kept"],
    [{ text: "hi", rate: 1e-9 }, { text: "hi", lang: "fa-IR", rate: 1e-9 }, "a tiny positive rate is kept"],
    [{ text: "hi", rate: 2.01 }, { text: "hi", lang: "fa-IR", rate: 1 }, "rate above 2"],
    [{ text: "hi", rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }, "rate 0"],
    [{ text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }, "negative rate"],
    [{ text: "hi", rate: "1.5" }, { text: "hi", lang: "fa-IR", rate: 1 }, "a string rate"],
    [{ text: "hi", rate: Number.NaN }, { text: "hi", lang: "fa-IR", rate: 1 }, "NaN"],
    [{ text: "hi", rate: Infinity }, { text: "hi", lang: "fa-IR", rate: 1 }, "infinity"],
  ];
  for (const [message, expected, why] of cases) {
    const doc = await new Doc().run().probed(true);
    doc.dispatch({ type: "velko.tts.speak", ...message });
    await settle();
    assert.deepEqual(doc.commands(), ["tts_speak"], why);
    // The rate is checked on the raw value: JSON would turn NaN into null.
    assert.deepEqual(
      { text: doc.calls[0].args.text, lang: doc.calls[0].args.lang, rate: doc.calls[0].args.rate },
      expected,
      why
    );
    assert.deepEqual(doc.posts, [], `${why}: a speak posts nothing`);
  }
});

test("a speak with nothing to say starts no probe", async () => {
  const cases = [{}, { text: "" }, { text: "   \n\t" }, { text: "\u00a0\u2003" }, { text: 42 }, { text: null }, { text: ["hi"] }];
  for (const message of cases) {
    const doc = new Doc().run();
    doc.dispatch({ type: "velko.tts.speak", ...message });
    await settle();
    assert.deepEqual(doc.commands(), [], JSON.stringify(message));
  }
});

test("a speak probes first and speaks once the probe answers true", async () => {
  const doc = new Doc().run();
  doc.dispatch({ type: "velko.tts.speak", text: "first" });
  assert.deepEqual(doc.commands(), ["tts_available"]);
  doc.calls[0].resolve(true);
  await settle();
  assert.deepEqual(doc.commands(), ["tts_available", "tts_speak"]);
});

test("a rejected speak is dropped without disturbing later messages", async () => {
  const doc = await new Doc().run().probed(true);
  doc.dispatch({ type: "velko.tts.speak", text: "one" });
  await settle();
  // The script leaves this rejection unhandled, as it is told to; a browser
  // only logs it. The test handles it so that the runner does not count it.
  doc.calls[0].promise.catch(() => {});
  doc.calls[0].reject("no tts backend");
  await settle();
  doc.dispatch({ type: "velko.tts.speak", text: "two" });
  await settle();
  assert.deepEqual(doc.commands(), ["tts_speak", "tts_speak"]);
});

test("stop calls tts_stop only after the probe answered true, and never probes", async () => {
  const fresh = new Doc().run();
  fresh.dispatch({ type: "velko.tts.stop" });
  await settle();
  assert.deepEqual(fresh.commands(), [], "no probe and no stop before any answer");

  const waiting = new Doc().run();
  waiting.dispatch({ type: "velko.tts.ping" });
  waiting.dispatch({ type: "velko.tts.stop" });
  assert.deepEqual(waiting.commands(), ["tts_available"], "no stop while the probe waits");

  const without = await new Doc().run().probed(false);
  without.dispatch({ type: "velko.tts.stop" });
  assert.deepEqual(without.commands(), []);

  const withSpeech = await new Doc().run().probed(true);
  withSpeech.dispatch({ type: "velko.tts.stop" });
  assert.deepEqual(withSpeech.commands(), ["tts_stop"]);
  assert.deepEqual(withSpeech.calls[0].args, {});
  assert.deepEqual(withSpeech.posts, []);
});

test("messages without the prefix, of other types or from untrusted origins are ignored", async () => {
  const doc = await new Doc().run().probed(true);
  const messages = [
    [null, undefined],
    [undefined, undefined],
    [0, undefined],
    ["velko.tts.speak", undefined],
    [{ type: 5 }, undefined],
    [{ type: "tts.speak", text: "hi" }, undefined],
    [{ type: "VELKO.TTS.SPEAK", text: "hi" }, undefined],
    [{ type: "velko.tts.pong" }, undefined],
    [{ type: "velko.tts.unknown" }, undefined],
    [{ type: "velko.tts.speak", text: "hi" }, "https://evil.example"],
    [{ type: "velko.tts.stop" }, "https://evil.example"],
    [{ type: "velko.tts.ping" }, "https://evil.example"],
  ];
  for (const [data, origin] of messages) doc.dispatch(data, origin ? { origin } : {});
  await settle();
  assert.deepEqual(doc.commands(), []);
  assert.deepEqual(doc.posts, []);
});

test("the listener never stops or cancels a message and never throws", async () => {
  const doc = await new Doc().run().probed(true);
  const hostile = {};
  Object.defineProperty(hostile, "type", {
    get() {
      throw new Error("hostile getter");
    },
  });
  const speakWithHostileText = { type: "velko.tts.speak" };
  Object.defineProperty(speakWithHostileText, "text", {
    get() {
      throw new Error("hostile text");
    },
  });
  const messages = [
    { type: "velko.tts.speak", text: "hi" },
    { type: "velko.tts.stop" },
    { type: "velko.tts.ping" },
    { type: "velko.tts.pong" },
    { type: "other" },
    hostile,
    speakWithHostileText,
  ];
  for (const data of messages) {
    const event = doc.dispatch(data);
    assert.equal(event.stopped, false);
    assert.equal(event.prevented, false);
  }
  for (const origin of ["https://evil.example", "not a url"]) {
    const event = doc.dispatch({ type: "velko.tts.ping" }, { origin });
    assert.equal(event.stopped || event.prevented, false);
  }
});

test("the page API is looked up afresh at every call", async () => {
  const doc = new Doc({ shell: false }).run();
  const first = [];
  doc.window.__VELKO_SHELL__ = {
    invoke: (cmd) => {
      first.push(cmd);
      return Promise.resolve(true);
    },
  };
  doc.dispatch({ type: "velko.tts.ping" });
  await settle();
  assert.deepEqual(first, ["tts_available"], "an API installed after the script is used");
  doc.installShell();
  doc.dispatch({ type: "velko.tts.speak", text: "hi" });
  await settle();
  assert.deepEqual(doc.commands(), ["tts_speak"], "a replaced API is used for the next call");
  assert.deepEqual(first, ["tts_available"]);
});
