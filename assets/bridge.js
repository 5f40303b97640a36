// Desktop bridge script of the Velko shell. It runs at document start in the
// top-level frame, before any script of the page, and answers the panel's
// window-message speech protocol ("velko.tts.speak", "velko.tts.stop",
// "velko.tts.ping") with the shell's native speech commands. The panel posts
// these messages to its parent frame, which for a top-level document is its
// own window, so the listener sits on the window itself.
//
// Every failure is silent: a page without native speech simply gets no pong
// and keeps its own speech means. The listener never stops or cancels an
// event, so the page's own listeners see every message as usual.
(function () {
  "use strict";

  // A second run in the same document must not add a second listener or a
  // second set of state.
  if (window.__VELKO_DESKTOP_BRIDGE_INSTALLED__) {
    return;
  }
  window.__VELKO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__VELKO_DESKTOP__ = true;

  // Written in when the shell is built: the web platform's domain, the same
  // one the shell's access rules trust.
  var PLATFORM_DOMAIN = "@VELKO_PLATFORM_DOMAIN@".toLowerCase();

  // The longest text passed on, in UTF-16 code units; the shell cuts again to
  // 400 code points on its side.
  var MAX_TEXT = 400;

  // The availability probe runs at most once per document; its answer, false
  // after a failure too, stands until the document goes away.
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // Taken now, before the page's scripts run, so that a page replacing these
  // globals later cannot change how origins are judged or promises made.
  var URLConstructor = window.URL;
  var PromiseConstructor = Promise;

  function endsWith(text, suffix) {
    return text.length >= suffix.length && text.slice(text.length - suffix.length) === suffix;
  }

  // The page's own origin, the platform domain and its subdomains, and the
  // loopback names are trusted. Scheme and port play no part: a developer
  // server on any localhost port may host the panel.
  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) {
      return true;
    }
    var host;
    try {
      host = new URLConstructor(origin).hostname;
    } catch (e) {
      return false;
    }
    return (
      host === PLATFORM_DOMAIN ||
      endsWith(host, "." + PLATFORM_DOMAIN) ||
      host === "localhost" ||
      host === "127.0.0.1"
    );
  }

  // The page API is in place before this script runs: the shell's web-process
  // module installs it first, as a read-only property the page cannot
  // replace. It is still checked at every call, so that a document without it
  // gets null, meaning there is no way to call, instead of an exception.
  function invoke(cmd, args) {
    try {
      var shell = window.__VELKO_SHELL__;
      if (!shell || typeof shell.invoke !== "function") {
        return null;
      }
      return shell.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  // The probed flag is set before the answer comes, so a probe asked for
  // while the first one waits gets the value known now (false) at once.
  function probeNativeTts() {
    if (nativeTtsProbed) {
      return PromiseConstructor.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;
    var pending = invoke("tts_available", {});
    var isPromise = false;
    try {
      isPromise = pending != null && typeof pending.then === "function";
    } catch (e) {
      isPromise = false;
    }
    if (!isPromise) {
      nativeTtsAvailable = false;
      return PromiseConstructor.resolve(false);
    }
    return PromiseConstructor.resolve(pending).then(
      function (value) {
        nativeTtsAvailable = !!value;
        return nativeTtsAvailable;
      },
      function () {
        nativeTtsAvailable = false;
        return false;
      }
    );
  }

  function speak(data) {
    var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) {
      return;
    }
    var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
    // NaN fails both comparisons, and the infinities fail one, so they fall
    // back to the normal rate like every other unusable value.
    var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then(function (available) {
      if (available) {
        // The result is dropped: the panel expects no answer to a speak.
        invoke("tts_speak", { text: text, lang: lang, rate: rate });
      }
    });
  }

  function stop() {
    // A stop starts no probe: without a positive answer there is nothing
    // native that could be speaking.
    if (nativeTtsAvailable === true) {
      invoke("tts_stop", {});
    }
  }

  function ping(ev) {
    var source = ev.source;
    var origin = ev.origin;
    probeNativeTts().then(function (available) {
      if (!available) {
        return;
      }
      var target = source != null ? source : window;
      // An opaque origin cannot be named as a target, hence the wildcard.
      var targetOrigin = origin === "null" ? "*" : origin;
      try {
        target.postMessage({ type: "velko.tts.pong" }, targetOrigin);
      } catch (e) {
        // A sender that went away, or refuses the message, gets no pong.
      }
    });
  }

  function handleMessage(ev) {
    var data = ev.data;
    if (!data || typeof data.type !== "string" || data.type.indexOf("velko.tts.") !== 0) {
      return;
    }
    if (!isTrustedOrigin(ev.origin)) {
      return;
    }
    switch (data.type) {
      case "velko.tts.speak":
        speak(data);
        break;
      case "velko.tts.stop":
        stop();
        break;
      case "velko.tts.ping":
        ping(ev);
        break;
      default:
        // "velko.tts.pong", our own reply arriving back, and any other type.
        break;
    }
  }

  window.addEventListener("message", function (ev) {
    try {
      handleMessage(ev);
    } catch (e) {
      // Page data with throwing getters must not break the page's event flow.
    }
  });
})();
