// Every answer about notifications that a document can read: the
// Permissions API's state, Notification.permission, and, on a user's click
// (the engine asks for notifications only from one), the request's answer
// and both readings after it.
function velkoReport(data) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(data), headers: {'Content-Type': 'text/plain'}});
}

function queryNotifications() {
  return navigator.permissions.query({name: 'notifications'}).then(function (status) { return status.state; },
                                                                  function (e) { return 'error: ' + e.name; });
}

function property() {
  return typeof Notification === 'undefined' ? 'absent' : Notification.permission;
}

function watchPermissions(where, area) {
  var failed = function (e) { velkoReport({kind: 'failed', where: where, error: String(e)}); };
  window.addEventListener('load', function () {
    var atLoad = property();
    // A document of the same origin made inside this one, where a script of
    // the frame could look for readings of its own.
    var blank = document.createElement('iframe');
    blank.style.cssText = 'position: absolute; width: 0; height: 0; border: 0';
    document.body.appendChild(blank);
    var inner = blank.contentWindow;
    var data = {kind: 'state', where: where, origin: location.origin, property: atLoad,
                innerProperty: inner.Notification.permission};
    queryNotifications().then(function (state) {
      data.query = state;
      return inner.navigator.permissions.query({name: 'notifications'});
    }).then(function (status) {
      data.innerQuery = status.state;
      return velkoReport(data);
    }).catch(failed);
  });
  area.addEventListener('click', function () {
    Notification.requestPermission().then(function (requested) {
      var after = property();
      return queryNotifications().then(function (state) {
        return velkoReport({kind: 'requested', where: where, requested: requested, property: after, query: state});
      });
    }).catch(failed);
  }, {once: true});
}
