// Templates: every field of a channel's template as a form, a live preview of
// a pasted message read with the form as it stands, and the wizard.
import { api } from "./api.js";
import { $, el, busy, flash, show_error, reading_view } from "./dom.js";

const LISTS = ["buy_words", "sell_words", "ignore_lines", "cut_after"];
const ROLES = ["entry", "sl", "tp", "lot"];
const KINDS = ["be", "close", "partial", "cancel", "tphit", "slhit", "ignore"];
const MAX_EXAMPLES = 12;
let loaded_ch = null;
// The form as last loaded or saved: a change of channel asks before it drops edits.
let stored_form = "";
let preview_turn = 0;
let preview_timer = 0;

const form = () => $("#tpl-form");
const lines = (text) => text.split("\n").map((l) => l.trim()).filter(Boolean);

function fill(tpl) {
  const f = form();
  f.name.value = tpl.name || "";
  for (const role of ROLES) f["labels." + role].value = (tpl.labels?.[role] || []).join("\n");
  for (const kind of KINDS) f["followups." + kind].value = (tpl.followups?.[kind] || []).join("\n");
  for (const key of LISTS) f[key].value = (tpl[key] || []).join("\n");
  f.aliases.value = Object.entries(tpl.aliases || {}).map(([a, s]) => a + " = " + s).join("\n");
  f.default_symbol.value = tpl.default_symbol || "";
  f.units.value = tpl.units || "auto";
  f.unlinked.value = tpl.unlinked || "last";
  f.min_words_commentary.value = tpl.min_words_commentary ?? 7;
  f.decimal_comma.checked = !!tpl.decimal_comma;
  f.require_numbers.checked = !!tpl.require_numbers;
}

// The template as the form shows it, in the template's own JSON form.
function read() {
  const f = form();
  const tpl = { name: f.name.value, labels: {}, aliases: {} };
  for (const role of ROLES) {
    const words = lines(f["labels." + role].value);
    if (words.length) tpl.labels[role] = words;
  }
  for (const line of lines(f.aliases.value)) {
    const at = line.lastIndexOf("=");
    if (at > 0) tpl.aliases[line.slice(0, at).trim()] = line.slice(at + 1).trim().toUpperCase();
  }
  tpl.buy_words = lines(f.buy_words.value);
  tpl.sell_words = lines(f.sell_words.value);
  tpl.followups = {};
  for (const kind of KINDS) {
    const phrases = lines(f["followups." + kind].value);
    if (phrases.length) tpl.followups[kind] = phrases;
  }
  tpl.ignore_lines = lines(f.ignore_lines.value);
  tpl.cut_after = lines(f.cut_after.value);
  tpl.default_symbol = f.default_symbol.value.trim().toUpperCase();
  tpl.units = f.units.value;
  tpl.decimal_comma = f.decimal_comma.checked;
  tpl.unlinked = f.unlinked.value;
  const words = parseInt(f.min_words_commentary.value, 10);
  tpl.min_words_commentary = Number.isFinite(words) ? words : 7;
  tpl.require_numbers = f.require_numbers.checked;
  return tpl;
}

const channel = () => Number($("#tpl-channel").value || 0);

const edited = () => loaded_ch !== null && JSON.stringify(read()) !== stored_form;

// Whether the form may be refilled: unsaved edits go only when the user says so.
function may_leave() {
  if (!edited()) return true;
  const name = [...$("#tpl-channel").options].find((o) => Number(o.value) === loaded_ch)?.textContent || String(loaded_ch);
  return confirm("The template of " + name + " has changes that are not saved. Drop them?");
}

async function load(ch) {
  show_error($("#tpl-error"), null);
  try {
    const { template } = await api("template", undefined, { query: "?ch=" + encodeURIComponent(ch) });
    fill(template);
    loaded_ch = ch;
    stored_form = JSON.stringify(read());
  } catch (error) {
    show_error($("#tpl-error"), error);
  }
  preview();
}

function preview() {
  clearTimeout(preview_timer);
  preview_timer = setTimeout(async () => {
    const text = $("#tpl-sample").value;
    const out = $("#tpl-preview");
    if (!text.trim()) {
      out.replaceChildren(el("p", { class: "empty" }, "Paste a message above to see how it is read."));
      return;
    }
    const turn = ++preview_turn;
    try {
      const reading = await api("parse", { text, template: read(), ch: channel() });
      if (turn === preview_turn) out.replaceChildren(reading_view(reading));
    } catch (error) {
      if (turn === preview_turn) out.replaceChildren(el("p", { class: "error" }, error.message));
    }
  }, 120);
}

function channel_options(state) {
  const select = $("#tpl-channel");
  const keep = select.value;
  const list = [{ id: 0, name: "Manual test (test messages)" }, ...(state.channels || [])];
  const key = JSON.stringify(list.map((c) => [c.id, c.name]));
  if (select.dataset.key === key) return;
  select.dataset.key = key;
  // Manual test alone was no choice of the user's: the first channel ticked takes its place.
  const chosen = select.options.length > 1 || edited();
  select.replaceChildren(...list.map((c) => el("option", { value: String(c.id) }, c.name || String(c.id))));
  select.value = chosen && list.some((c) => String(c.id) === keep) ? keep : String(list[list.length > 1 ? 1 : 0].id);
  if (loaded_ch !== channel() && !document.getElementById("templates").hidden) load(channel());
  for (const other of [$("#export-channel")]) {
    const before = other.value;
    other.replaceChildren(...(state.channels || []).map((c) => el("option", { value: String(c.id) }, c.name || String(c.id))));
    if (before) other.value = before;
  }
}

// ---- wizard ----

function example_box(text = "") {
  const n = $("#wiz-examples").children.length + 1;
  const id = "wiz-ex-" + n;
  const box = el("label", { for: id }, "Example " + n, el("textarea", { id, rows: "4", class: "mono" }));
  box.querySelector("textarea").value = text;
  $("#wiz-examples").append(box);
  $("#wiz-add").disabled = n >= MAX_EXAMPLES;
  return box;
}

const examples = () => [...$("#wiz-examples").querySelectorAll("textarea")].map((t) => t.value).filter((t) => t.trim());

async function wizard(patch) {
  const body = { examples: examples(), template: read(), ch: channel() };
  if (!body.examples.length) throw new Error("Paste at least one example message first.");
  if (patch) body.patch = patch;
  let answer;
  try {
    answer = await api("wizard", body);
  } catch (error) {
    if (error.status === 404) throw new Error("This version of the reader has no wizard yet.");
    throw error;
  }
  if (patch) {
    fill(answer.template);
    preview();
  }
  paint_wizard(answer);
}

function paint_wizard(answer) {
  const list = $("#wiz-suggestions");
  list.replaceChildren();
  if (!answer.suggestions.length) list.append(el("li", { class: "empty" }, "No more suggestions: the examples read well with this template."));
  answer.suggestions.forEach((s, i) => {
    const asks_symbol = s.patch && s.patch.default_symbol === "?";
    const symbol_id = "wiz-sym-" + i;
    const symbol = asks_symbol ? el("label", { for: symbol_id, class: "inline" }, "Symbol",
      el("input", { id: symbol_id, placeholder: "XAUUSD", size: "10" })) : null;
    const accept = el("button", { type: "button" }, "Accept");
    accept.addEventListener("click", () => busy(accept, $("#wiz-error"), async () => {
      const patch = structuredClone(s.patch);
      if (asks_symbol) {
        const value = symbol.querySelector("input").value.trim().toUpperCase();
        if (!value) throw new Error("Type the symbol this channel trades, then accept.");
        patch.default_symbol = value;
      }
      await wizard(patch);
      flash($("#tpl-saved"), "Accepted “" + s.title + "”. Save the template to keep it.");
    }));
    list.append(el("li", {}, el("div", {}, el("strong", {}, s.title), el("p", { class: "muted" }, s.why)),
      el("div", { class: "actions" }, symbol, accept)));
  });
  const results = $("#wiz-results");
  results.replaceChildren(...answer.results.map((reading, i) =>
    el("div", { class: "wiz-result" }, el("h4", {}, "Example " + (i + 1) + " reads as"), reading_view(reading))));
}

// The channel's latest stored posts (or, when none is stored yet, those of
// the last two weeks from Telegram) as the wizard's examples.
async function recent_posts() {
  const { rows } = await api("history", undefined, { query: "?ch=" + channel() + "&limit=" + MAX_EXAMPLES + "&fetch=1" });
  const texts = rows.map((r) => r.text).filter((t) => t && t.trim()).reverse().slice(0, 5);
  if (!texts.length) throw new Error("No posts of this channel are stored yet. Paste a few by hand.");
  const boxes = $("#wiz-examples");
  boxes.replaceChildren();
  for (const text of texts) example_box(text);
  if (texts.length < 3) example_box();
}

// Opens a channel's template with a post filled into the preview and the wizard.
export function open_template(ch, text) {
  location.hash = "#templates";
  // The same channel's form keeps its edits; another channel's replaces them only when allowed.
  if (loaded_ch !== Number(ch) && !may_leave()) return;
  const select = $("#tpl-channel");
  if (![...select.options].some((o) => o.value === String(ch))) select.append(el("option", { value: String(ch) }, String(ch)));
  select.value = String(ch);
  $("#tpl-sample").value = text;
  const first = $("#wiz-examples textarea");
  if (first && !first.value.trim()) first.value = text;
  if (loaded_ch === Number(ch) && edited()) preview();
  else load(ch);
}

export function init() {
  for (let i = 0; i < 3; i++) example_box();
  form().addEventListener("input", preview);
  form().addEventListener("change", preview);
  $("#tpl-sample").addEventListener("input", preview);
  $("#tpl-channel").addEventListener("change", () => {
    if (may_leave()) load(channel());
    else $("#tpl-channel").value = String(loaded_ch);
  });
  form().addEventListener("submit", (event) => {
    event.preventDefault();
    busy(form().querySelector("button[type=submit]"), $("#tpl-error"), async () => {
      const { template } = await api("template", { ch: channel(), template: read() });
      fill(template);
      stored_form = JSON.stringify(read());
      flash($("#tpl-saved"), "Template saved: the next post of this channel is read with it.");
    });
  });
  $("#wiz-recent").addEventListener("click", (event) => busy(event.target, $("#wiz-error"), recent_posts));
  $("#wiz-add").addEventListener("click", () => example_box().querySelector("textarea").focus());
  $("#wiz-run").addEventListener("click", (event) => busy(event.target, $("#wiz-error"), () => wizard()));
}

export function shown() {
  if (loaded_ch !== channel()) load(channel());
}

export function state(s) {
  channel_options(s);
}
