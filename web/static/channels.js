// Channels: the account's dialogs with their kinds, a search box, and the
// ticked ones saved as the configured channels.
import { api } from "./api.js";
import { $, el, busy, flash, show_error } from "./dom.js";

const KIND_WORDS = { channel: "channel", group: "group", bot: "bot", chat: "private chat" };
let dialogs = [];
let configured = [];
let loaded_for = "";

// The ticks as the user set them, also for dialogs the search hides.
let ticks = new Set();

function paint() {
  const query = $("#ch-search").value.trim().toLowerCase();
  const list = $("#ch-list");
  list.replaceChildren();
  const shown = dialogs.filter((d) => !query || (d.title + " " + d.username).toLowerCase().includes(query));
  for (const d of shown) {
    const key = String(d.id);
    const id = "dlg-" + key.replace("-", "m");
    const box = el("input", { type: "checkbox", id, value: key, checked: ticks.has(key) });
    box.addEventListener("change", () => (box.checked ? ticks.add(key) : ticks.delete(key)));
    list.append(el("li", {}, box,
      el("label", { for: id }, el("span", { class: "title" }, d.title || "(no name)"),
        d.username ? el("span", { class: "muted" }, " @" + d.username) : null),
      el("span", { class: "chip kind-" + d.kind }, KIND_WORDS[d.kind] || d.kind)));
  }
  if (!dialogs.length) list.append(el("li", { class: "empty" }, "No dialogs to show yet."));
  else if (!shown.length) list.append(el("li", { class: "empty" }, "No channel matches “" + query + "”."));
}

async function load() {
  show_error($("#ch-error"), null);
  try {
    const state = await api("state");
    configured = state.channels || [];
    loaded_for = state.status;
    if (state.status !== "online") {
      dialogs = [];
      // A stored login that waits for the network needs no new login.
      if (["connecting", "offline", "stopped"].includes(state.status)) {
        throw new Error("Telegram is not connected right now" + (state.tg_error ? " (" + state.tg_error + ")" : "") +
          ". The list comes by itself once it is; check the internet connection or the proxy under Settings.");
      }
      throw new Error("Log in to Telegram first (Login tab).");
    }
    dialogs = (await api("dialogs")).dialogs || [];
    ticks = new Set(configured.filter((c) => c.enabled !== false).map((c) => String(c.id)));
  } catch (error) {
    show_error($("#ch-error"), error);
  }
  paint();
}

async function save() {
  if (!dialogs.length) throw new Error("Log in to Telegram first (Login tab).");
  const rows = dialogs.filter((d) => ticks.has(String(d.id)))
    .map((d) => ({ id: d.id, name: d.title, enabled: true, username: d.username || "" }));
  // Channels ticked before and not ticked now stay configured, switched off, with their templates.
  for (const c of configured) {
    if (!rows.some((r) => String(r.id) === String(c.id))) rows.push({ ...c, enabled: false });
  }
  await api("channels", { channels: rows });
  configured = rows;
  flash($("#ch-saved"), "Saved: " + rows.filter((r) => r.enabled).length + " channel(s) are copied.");
}

export function init() {
  $("#ch-search").addEventListener("input", paint);
  $("#ch-reload").addEventListener("click", (event) => busy(event.target, $("#ch-error"), load));
  $("#ch-save").addEventListener("click", (event) => busy(event.target, $("#ch-error"), save));
}

export function shown() {
  load();
}

export function state(s) {
  // The list comes once the login is done while the section is open.
  if (!document.getElementById("channels").hidden && s.status === "online" && loaded_for !== "online") load();
}
