// The page: a status bar refreshed from `state`, one section shown at a time
// (chosen by the address's #name), and the sections' own modules.
import { api, NOT_ANSWERING } from "./api.js";
import { $, el, duration_text } from "./dom.js";
import * as login from "./login.js";
import * as channels from "./channels.js";
import * as feed from "./feed.js";
import * as templates from "./templates.js";
import * as tools from "./tools.js";

const SECTIONS = {
  login, channels, feed, templates,
  test: tools.test, experts: tools.experts, doctor: tools.doctor,
  export: tools.exporter, settings: tools.settings, support: tools.support,
};
const STATUS_WORDS = {
  online: "online", stopped: "starting", connecting: "connecting", offline: "offline",
  need_login: "not logged in", qr_wait: "waiting for the QR scan", code_wait: "waiting for the code",
  need_password: "waiting for the password", no_api_key: "no API key", error: "library missing",
};
const STATE_EVERY_MS = 2000;

// What every section may read: the last state object, and whether it is fresh.
export const shared = { state: null, current: "" };

function build_tabs() {
  const nav = $("#tabs");
  for (const id of Object.keys(SECTIONS)) {
    const title = document.getElementById(id).dataset.title;
    nav.append(el("a", { href: "#" + id, id: "tab-" + id, class: "tab" }, title));
  }
  $("#menu-button").addEventListener("click", () => {
    const open = nav.classList.toggle("open");
    $("#menu-button").setAttribute("aria-expanded", String(open));
  });
  nav.addEventListener("click", () => {
    nav.classList.remove("open");
    $("#menu-button").setAttribute("aria-expanded", "false");
  });
}

function show_section() {
  let id = location.hash.slice(1);
  if (!SECTIONS[id]) id = "feed";
  if (shared.current === id) return;
  shared.current = id;
  for (const name of Object.keys(SECTIONS)) {
    document.getElementById(name).hidden = name !== id;
    const tab = document.getElementById("tab-" + name);
    if (name === id) tab.setAttribute("aria-current", "page");
    else tab.removeAttribute("aria-current");
  }
  document.title = document.getElementById(id).dataset.title + " · RYX Reader";
  SECTIONS[id].shown?.(shared);
}

function experts_text(eas) {
  if (!eas.length) return { text: "none", level: "warn" };
  const silent = eas.filter((ea) => Number(ea.age) > 30).length;
  if (!silent) return { text: eas.length + " reporting", level: "ok" };
  return { text: silent + " of " + eas.length + " silent", level: "warn" };
}

function paint_status(state) {
  const status = state.status;
  $("#st-telegram").textContent =
    (STATUS_WORDS[status] || status) + (status === "online" && state.me ? " · " + state.me : "");
  $("#st-dot").className = "dot " + (status === "online" ? "ok" : ["offline", "error", "no_api_key"].includes(status) ? "bad" : "warn");
  $("#st-seq").textContent = "#" + state.seq;
  const ea = experts_text(state.eas || []);
  $("#st-eas").textContent = ea.text;
  $("#st-eas").className = "lvl-" + ea.level;
  $("#st-uptime").textContent = duration_text(state.uptime);
}

const banner = {
  show(text, kind) {
    const node = $("#banner");
    node.textContent = text;
    node.className = "banner " + kind;
    node.hidden = false;
    clearTimeout(this.timer);
  },
  hide_after(ms) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => ($("#banner").hidden = true), ms);
  },
};

let down_since = 0;
let last_progress = "";
// When the reader in view started, in this page's clock: a later start is
// another run, however long the new one took to come up. Uptime counts whole
// seconds and an answer may come late, so readings of one run may differ by a
// few.
let started_at = 0;
async function poll_state() {
  let state;
  try {
    state = await api("state");
  } catch {
    if (!down_since) down_since = Date.now();
    banner.show("The reader has stopped or is restarting. This page reconnects by itself as soon as it is back.", "down");
    $("#st-telegram").textContent = "reader not answering";
    $("#st-dot").className = "dot bad";
    document.body.classList.add("reader-down");
    return;
  }
  const before = shared.state;
  const start = Date.now() / 1000 - state.uptime;
  const restarted =
    before && (start > started_at + 5 || state.uptime < before.uptime || state.feed_n < before.feed_n);
  // The earliest reading of a run is the one least delayed.
  started_at = !before || restarted ? start : Math.min(started_at, start);
  if (down_since || restarted) {
    banner.show(restarted ? "The reader restarted and is back." : "The reader is back.", "back");
    banner.hide_after(6000);
    // What failed while it was away can be tried again now.
    for (const node of document.querySelectorAll("[role=alert]")) {
      if (node.textContent === NOT_ANSWERING) node.textContent = "";
    }
  }
  down_since = 0;
  document.body.classList.remove("reader-down");
  shared.state = state;
  paint_status(state);
  // What the next step is changes with the login, the channels and the experts.
  const progress = JSON.stringify([state.status, state.channels, (state.eas || []).length, state.common]);
  if (progress !== last_progress) {
    last_progress = progress;
    next_step();
  }
  for (const section of Object.values(SECTIONS)) section.state?.(state, { restarted, shared });
}

// Set-up day: the first failing check tells the user what to do next.
async function next_step() {
  const node = $("#next-step");
  try {
    const { checks } = await api("doctor");
    const fail = checks.find((c) => c.status === "fail");
    node.hidden = !fail;
    if (fail) {
      node.replaceChildren(el("strong", {}, "Next step: "), fail.name + " – " + fail.detail + ". ", fail.fix || "");
    }
  } catch {
    /* the status bar already says the reader is away */
  }
}

build_tabs();
for (const section of Object.values(SECTIONS)) section.init?.(shared);
window.addEventListener("hashchange", show_section);
show_section();
await poll_state();
setInterval(poll_state, STATE_EVERY_MS);
setInterval(next_step, 15000);
