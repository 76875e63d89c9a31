// Login: the user's own API key first, then QR login (the code renewed while
// it waits) or phone number, code and two-step password; logout.
import { api } from "./api.js";
import { $, busy, show_error } from "./dom.js";

// Telegram renews a QR login token after 25 seconds; the page asks for the
// new code then, for as long as the Login section is open and the login waits.
const QR_LIFE_S = 25;
const QR_RENEWALS = 20;
let qr = { timer: 0, expires: 0, renewals: 0 };
let last_status = "";
// Shown when the user wants to correct the number while a code is awaited.
let phone_again = false;
// A logout ends the reader's Telegram connection, and the reader opens a new
// one only 20 seconds later: until then a login cannot start.
const RECONNECT_MS = 23000;
let reconnect_at = 0;

// Telegram answers a wrong code or password with a bare error name; the user
// gets words and what to do, with the name kept for a support request.
const LOGIN_WORDS = [
  [/PHONE_CODE_INVALID/, "This login code is not right. Type the latest code Telegram sent you, digits only."],
  [/PHONE_CODE_EXPIRED/, "This login code has expired. Use another phone number, or the same one again, to get a new code."],
  [/PHONE_CODE_EMPTY/, "Type the login code Telegram sent you."],
  [/Request aborted/, "The reader's Telegram connection has just ended (after a logout it opens a new one within about 20 seconds). Wait a moment, then try again."],
  [/PASSWORD_HASH_INVALID/, "This two-step password is not right. Type it again; it is the password you set in Telegram > Settings > Privacy and Security > Two-Step Verification."],
];

// Telegram refused the key: its form (the error's "Change key") opens to take the right one.
function key_refused(error) {
  if (/api_id \/ api_hash/.test(error?.message || "")) $("#key-details").open = true;
}

function in_words(error) {
  const text = error?.message || String(error);
  const found = LOGIN_WORDS.find(([pattern]) => pattern.test(text));
  return found ? new Error(found[1] + " (" + text + ")") : error;
}

function stop_qr() {
  clearInterval(qr.timer);
  qr = { timer: 0, expires: 0, renewals: 0 };
  $("#qr-box").hidden = true;
}

async function show_qr() {
  const { svg } = await api("login_qr", {});
  // The markup is the reader's own QR rendering of the login address.
  $("#qr-svg").innerHTML = svg;
  $("#qr-svg svg")?.setAttribute("role", "img");
  $("#qr-svg svg")?.setAttribute("aria-label", "QR code for the Telegram login");
  $("#qr-box").hidden = false;
  qr.expires = Date.now() + QR_LIFE_S * 1000;
  clearInterval(qr.timer);
  qr.timer = setInterval(tick_qr, 1000);
  tick_qr();
}

async function tick_qr() {
  const left = Math.ceil((qr.expires - Date.now()) / 1000);
  const timer = $("#qr-timer");
  if (left > 0) {
    timer.textContent = "This code is valid for " + left + " more seconds; a new one follows by itself.";
    return;
  }
  clearInterval(qr.timer);
  const waiting = last_status === "qr_wait" && !document.getElementById("login").hidden;
  if (!waiting || qr.renewals >= QR_RENEWALS) {
    timer.textContent = "The code has expired. Press “Show QR code” for a new one.";
    $("#qr-svg").replaceChildren();
    return;
  }
  qr.renewals += 1;
  timer.textContent = "Getting a new code…";
  try {
    await show_qr();
  } catch (error) {
    show_error($("#login-error"), error);
    stop_qr();
  }
}

function paint(state) {
  const status = state.status;
  last_status = status;
  const key_state = $("#key-state");
  if (status === "no_api_key") {
    key_state.textContent = "Missing: the reader needs your own Telegram API key before you can log in.";
    key_state.className = "lvl-fail";
    $("#key-details").open = true;
  } else {
    key_state.textContent = state.settings.own_api ? "Done: your own API key is stored." : "Done: the reader's built-in API key is used.";
    key_state.className = "lvl-ok";
  }
  const words = {
    online: "Logged in as " + (state.me || "(no name)") + ". The login is stored encrypted on this computer.",
    need_login: "Not logged in yet. Use one of the two ways below.",
    qr_wait: "Waiting for you to scan the QR code with Telegram on your phone.",
    code_wait: "Telegram sent you a login code. Enter it below.",
    need_password: "Your account has a two-step password. Enter it below.",
    no_api_key: "Finish step 1 first.",
    offline: "Telegram cannot be reached: " + (state.tg_error || "no connection") + ". Check the internet connection or the proxy under Settings.",
    connecting: "Connecting to Telegram…",
    stopped: "Connecting to Telegram…",
    error: state.tg_error || "The Telegram library is missing. Reinstall the reader.",
  };
  if (status === "connecting") reconnect_at = 0;  // the new connection is being made
  const reconnecting = status === "need_login" && Date.now() < reconnect_at;
  if (reconnecting) {
    words.need_login = "Logged out. The reader opens a new connection to Telegram in about " +
      Math.ceil((reconnect_at - Date.now()) / 1000) + " s; log in again then.";
  }
  $("#login-state").textContent = words[status] || status;
  const online = status === "online";
  $("#login-online").hidden = !online;
  $("#login-forms").hidden = online || reconnecting || status === "no_api_key" || status === "error";
  if (status !== "code_wait") phone_again = false;
  $("#code-form").hidden = status !== "code_wait";
  $("#password-form").hidden = status !== "need_password";
  $("#phone-form").hidden = (status === "code_wait" && !phone_again) || status === "need_password";
  if (status !== "qr_wait" && qr.timer) stop_qr();
  if (status === "need_password") $("#qr-box").hidden = true;
}

async function refresh() {
  const state = await api("state");
  paint(state);
  return state.status;
}

export function init() {
  const error = $("#login-error");
  $("#key-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const form = event.target;
    const api_id = form.api_id.value.trim();
    const api_hash = form.api_hash.value.trim();
    if (!/^\d+$/.test(api_id) || !api_hash) {
      show_error(error, new Error("Enter both values: the API id is a number, the API hash a long text of letters and digits."));
      return;
    }
    busy(form.querySelector("button[type=submit]"), error, async () => {
      await api("settings", { api_id, api_hash });
      form.reset();
      $("#key-details").open = false;
      $("#key-state").textContent = "Saved. The reader connects with your key in a few seconds.";
    });
  });
  $("#key-clear").addEventListener("click", (event) =>
    busy(event.target, error, async () => {
      await api("settings", { api_id: 0 });
      await refresh();
    }));
  $("#qr-start").addEventListener("click", (event) =>
    busy(event.target, error, async () => {
      qr.renewals = 0;
      try {
        await show_qr();
      } catch (failure) {
        key_refused(failure);
        throw in_words(failure);
      }
      await refresh();
    }));
  const EMPTY = { phone: "Type your phone number first, in the international format, e.g. +44 7700 900123.",
    code: "Type the login code Telegram sent you first.", password: "Type your two-step password first." };
  const submit = (form, name, key) =>
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const value = form[key].value;
      busy(form.querySelector("button[type=submit]"), error, async () => {
        if (!value.trim()) throw new Error(EMPTY[key]);
        try {
          await api(name, { [key]: value });
        } catch (failure) {
          key_refused(failure);
          throw in_words(failure);
        }
        if (key === "phone") phone_again = false;
        if (key !== "phone") form.reset();
        await refresh();
        if (key === "phone") $("#code-form input").focus();
        if (last_status === "need_password") $("#password-form input").focus();
      });
    });
  $("#phone-again").addEventListener("click", () => {
    phone_again = true;
    show_error(error, null);
    $("#phone-form").hidden = false;
    $("#phone-form input").focus();
  });
  submit($("#phone-form"), "login_phone", "phone");
  submit($("#code-form"), "login_code", "code");
  submit($("#password-form"), "login_password", "password");
  $("#logout").addEventListener("click", (event) =>
    busy(event.target, error, async () => {
      await api("logout", {});
      reconnect_at = Date.now() + RECONNECT_MS;
      await refresh();
    }));
}

export function state(s) {
  paint(s);
}
