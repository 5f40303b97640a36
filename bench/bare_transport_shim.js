// Page API of the bare-transport baseline: the same call shape as the shell's
// page-global invoke function, carried by the same primitive (a fetch POST to
// the "velko-ipc" scheme), but answered without any access check or parsing.
(function () {
  'use strict';
  function invoke(cmd, args) {
    return fetch('velko-ipc://localhost/bare/j/' + encodeURIComponent(cmd), {
      method: 'POST',
      body: JSON.stringify(args === undefined ? {} : args),
      headers: {'Content-Type': 'text/plain'},
    }).then(function (response) {
      return response.ok ? response.json() : response.text().then(function (t) { return Promise.reject(t); });
    });
  }
  Object.defineProperty(window, '__VELKO_SHELL__', {value: Object.freeze({invoke: invoke, bare: true})});
})();
