// The remote page: asks Peltrane to accept this device, sends the five
// commands and follows the state that Peltrane publishes. The device's id is
// kept in local storage and names the device; without storage a temporary id
// is used for this visit only. What lets a device in is the token Peltrane
// hands over when it accepts it: the browser keeps it in an HttpOnly cookie
// (for a year and more when the id is lasting, so that a device allowed for
// good is let in again without a question) and sends it by itself. The id
// alone is asked about again.
(function () {
  "use strict";

  var ID_KEY = "pn-remote-client-id";
  var NAME_KEY = "pn-remote-client-name";

  function randomId() {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) {
      return (b < 16 ? "0" : "") + b.toString(16);
    }).join("");
  }

  function storage() {
    try {
      var s = window.localStorage;
      s.setItem("pn-remote-probe", "1");
      s.removeItem("pn-remote-probe");
      return s;
    } catch (e) {
      return null;
    }
  }

  var store = storage();
  var client = { id: null, temporary: false, name: "" };
  if (store && store.getItem(ID_KEY)) {
    client.id = store.getItem(ID_KEY);
  } else {
    client.id = randomId();
    if (store) store.setItem(ID_KEY, client.id);
    else client.temporary = true;
  }
  client.name = (store && store.getItem(NAME_KEY)) || defaultName();

  function defaultName() {
    var ua = navigator.userAgent || "";
    if (/iPhone/.test(ua)) return "iPhone";
    if (/iPad/.test(ua)) return "iPad";
    if (/Android/.test(ua)) return "Android";
    return "Browser";
  }

  var statusLine = document.getElementById("status");
  var waiting = document.getElementById("waiting");
  var nameInput = document.getElementById("client-name");
  var stateBody = document.querySelector("#state tbody");
  var buttons = document.querySelectorAll("#controls button");
  var lastStateText = null;
  var polling = false;
  var changed = false; // set by show() when a text differs from the one shown

  nameInput.value = client.name;

  function setPhase(phase, text) {
    document.body.setAttribute("data-phase", phase);
    statusLine.textContent = text;
    waiting.hidden = phase !== "refused";
    for (var i = 0; i < buttons.length; ++i) buttons[i].disabled = phase !== "ready";
  }

  function form(fields) {
    return Object.keys(fields).map(function (k) {
      return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k]);
    }).join("&");
  }

  function post(path, fields) {
    return fetch(path, {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: form(fields)
    }).then(function (reply) {
      if (!reply.ok) throw new Error("HTTP " + reply.status);
      return reply.text();
    });
  }

  function describe(value) {
    if (typeof value === "string") return value;
    if (typeof value === "boolean") return value ? "yes" : "no";
    return JSON.stringify(value);
  }

  // Shows a state text; false when it is empty (not accepted, or stopping).
  function show(text) {
    if (!text) return false;
    if (text === lastStateText) return true;
    changed = true;
    lastStateText = text;
    var state;
    try {
      state = JSON.parse(text);
    } catch (e) {
      return true;
    }
    while (stateBody.firstChild) stateBody.removeChild(stateBody.firstChild);
    var entries = state !== null && typeof state === "object" && !Array.isArray(state)
      ? Object.keys(state).map(function (k) { return [k, state[k]]; })
      : [["state", state]];
    entries.forEach(function (entry) {
      var row = document.createElement("tr");
      var key = document.createElement("td");
      var value = document.createElement("td");
      key.textContent = entry[0];
      value.textContent = describe(entry[1]);
      row.appendChild(key);
      row.appendChild(value);
      stateBody.appendChild(row);
    });
    var playing = state && (state.playing === true || state.state === "playing");
    document.querySelector("#play-pause span").textContent = playing ? "Pause" : "Play";
    return true;
  }

  function authorise() {
    setPhase("asking", "Asking Peltrane to accept this device…");
    client.name = nameInput.value.trim() || defaultName();
    if (store) store.setItem(NAME_KEY, client.name);
    post("/auth", { clientName: client.name, clientID: client.id, isTempID: client.temporary ? "true" : "false" })
      .then(function (text) {
        if (text === "false") {
          setPhase("refused", "Not accepted yet.");
          return;
        }
        setPhase("ready", "Connected" + (client.temporary ? " (temporary id)" : ""));
        show(text);
        follow();
      })
      .catch(function () {
        setPhase("refused", "Peltrane cannot be reached.");
      });
  }

  // The long poll: each answer is the state, given at once when it changed
  // since this device last saw it, else when it changes (or after a while).
  function follow() {
    if (polling) return;
    polling = true;
    (function next() {
      changed = false;
      post("/ajax", { clientID: client.id })
        .then(function (text) {
          if (!show(text)) {
            polling = false;
            setPhase("refused", "Disconnected.");
            return;
          }
          // A busy server answers long polls at once; unchanged answers
          // then pace the loop instead of repeating it without pause.
          if (changed) next();
          else setTimeout(next, 1000);
        })
        .catch(function () {
          polling = false;
          setPhase("refused", "Peltrane cannot be reached.");
        });
    })();
  }

  function command(fun) {
    post("/eval", { clientID: client.id, fun: fun }).then(function (text) {
      if (!show(text)) setPhase("refused", "Disconnected.");
    }).catch(function () {
      setPhase("refused", "Peltrane cannot be reached.");
    });
  }

  for (var i = 0; i < buttons.length; ++i) {
    buttons[i].addEventListener("click", function (event) {
      command(event.currentTarget.getAttribute("data-fun"));
    });
  }
  document.getElementById("retry").addEventListener("click", authorise);

  authorise();
})();
