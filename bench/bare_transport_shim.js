// Page API of the bare-transport baseline: the same call shape as the shell's
// page-global invoke function, carried by the same primitive (a fetch POST of
// the JSON text to the "velko-ipc" scheme, answer read as text and parsed),
// but answered natively without any access check or parsing.
(function () {
  'use strict';
  const nativeFetch = window.fetch.bind(window);
  function invoke(cmd, args) {
    const body = JSON.stringify(args === undefined || args === null ? {} : args);
    return nativeFetch('velko-ipc://localhost/bare/j/' + encodeURIComponent(String(cmd)),
                       { method: 'POST', body: body }).then(function (response) {
      return response.text().then(function (text) {
        if (response.ok) return text.length === 0 ? null : JSON.parse(text);
        throw text;
      });
    });
  }
  Object.defineProperty(window, '__VELKO_SHELL__', { value: Object.freeze({ invoke: invoke, bare: true }) });
})();
