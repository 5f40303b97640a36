// Page API of the script-message baseline, main-world mode: the same call
// shape as the shell's page-global invoke function, carried by a script
// message handler with reply posted to directly from the page's world. The
// native side answers at once without any access check or parsing.
(function () {
  'use strict';
  const handler = window.webkit.messageHandlers.velko_bench;
  const post = handler.postMessage.bind(handler);
  // A refusal (webkit_script_message_reply_return_error_message) rejects the
  // promise with an Error whose message is the native text; the shell's page
  // API rejects with the plain string.
  function refusal(error) {
    throw error instanceof Error ? error.message : String(error);
  }
  function invoke(cmd, args) {
    const body = JSON.stringify(args === undefined || args === null ? {} : args);
    return post(String(cmd) + '\n' + body).then(function (text) {
      return text.length === 0 ? null : JSON.parse(text);
    }, refusal);
  }
  Object.defineProperty(window, '__VELKO_SHELL__', { value: Object.freeze({ invoke: invoke, bare: true }) });
})();
