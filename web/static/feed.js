// The live feed: rows polled by their counter, newest first, and the reading
// of a clicked row's message with its read stretches marked.
import { api } from "./api.js";
import { $, el, chip, put, reading_view, time_text } from "./dom.js";
import { open_template } from "./templates.js";

const FEED_EVERY_MS = 2000;
const KEEP_ROWS = 400;
let after = 0;
let rows = [];
let polling = false;
let chosen = null;

// Commentary ("sold gold at market yesterday") can read as a market order;
// a signal without a stop-loss is worth a second look before it trades.
function no_sl_badge() {
  return el("span", { class: "badge-warn", title: "This signal has no stop-loss: check the post before it trades" },
    "no stop-loss");
}

// A row's summary; an edit that changed the reading shows the old one first.
function summary_node(row) {
  const now = el("span", { class: "summary" }, row.summary);
  if (!row.before) return now;
  return el("span", { class: "edit-diff" }, el("span", { class: "before" }, row.before), " -> ", now);
}

function row_node(row) {
  const tr = el("tr", { tabindex: "0", class: "feed-row", "data-n": row.n, "aria-label": row.kind + " " + row.summary },
    el("td", { class: "c-time" }, time_text(row.rts || row.ts)),
    el("td", { class: "c-ch" }, row.chn || String(row.ch)),
    el("td", { class: "c-kind" }, chip(row.kind), row.no_sl ? no_sl_badge() : null),
    el("td", { class: "c-sym" }, [row.sym, row.side].filter(Boolean).join(" ")),
    el("td", { class: "c-sum" }, summary_node(row),
      row.note ? el("span", { class: "note" }, row.note) : null),
    el("td", { class: "c-seq" }, row.seq ? String(row.seq) : "–"));
  const open = () => show_reading(row, tr);
  tr.addEventListener("click", open);
  tr.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    }
  });
  return tr;
}

// New rows go on top; the browser's scroll anchoring keeps what the user reads in place.
function add(fresh) {
  const body = $("#feed-rows");
  body.prepend(...fresh.map(row_node));
  rows = fresh.concat(rows).slice(0, KEEP_ROWS);
  while (body.children.length > KEEP_ROWS) body.lastElementChild.remove();
  $("#feed-empty").hidden = rows.length > 0;
}

function forget() {
  after = 0;
  rows = [];
  // The row it showed belongs to the run that ended.
  $("#reading-dialog").hidden = true;
  chosen = null;
  $("#feed-rows").replaceChildren();
  $("#feed-empty").hidden = false;
}

async function poll() {
  if (polling) return;
  polling = true;
  try {
    const answer = await api("feed", undefined, { query: "?after=" + after });
    if (answer.n < after) {
      // The reader restarted and counts from 1 again: start over.
      forget();
      const again = await api("feed", undefined, { query: "?after=0" });
      add(again.rows.slice().reverse());
      after = again.n;
    } else {
      if (answer.rows.length) add(answer.rows.slice().reverse());
      after = Math.max(after, answer.n);
    }
  } catch {
    /* the status bar tells when the reader is away */
  } finally {
    polling = false;
  }
}

async function show_reading(row, tr) {
  for (const other of document.querySelectorAll(".feed-row.chosen")) other.classList.remove("chosen");
  tr.classList.add("chosen");
  chosen = row;
  const box = $("#reading-dialog");
  const body = $("#reading-body");
  body.replaceChildren(el("p", { class: "muted" }, "Reading…"));
  box.hidden = false;
  const has_text = !!(row.text || "").trim();
  $("#reading-template").hidden = !has_text;
  const head = [
    el("p", {}, el("strong", {}, row.chn || String(row.ch)),
      row.kind === "CATCHUP" ? null : [" · message ", String(row.mid)],
      row.seq ? " · journal #" + row.seq : " · not in the journal"),
    el("p", {}, "When it arrived: ", chip(row.kind), " ", summary_node(row)),
    row.note ? el("p", { class: "muted" }, "Note: ", row.note) : null];
  // Rows without a post text are not read again: the reading of nothing
  // ("empty or media only") would misstate what happened.
  if (!has_text) {
    const why = row.kind === "CATCHUP" ? "This row is the reader's own report on its Telegram connection, not a post."
      : row.kind === "DELETE" ? "The post was deleted in the channel, so there is no text to read again."
      : "The post has no text (a picture or file without caption), so there is nothing to read.";
    put(body, head, el("p", { class: "muted" }, why));
    box.focus();
    return;
  }
  try {
    const reading = await api("parse", { text: row.text || "", ch: row.ch });
    put(body, head,
      el("h4", {}, "Read with the channel's template as it is now"),
      reading_view(reading));
  } catch (error) {
    body.replaceChildren(el("p", { class: "error" }, error.message));
  }
  box.focus();
}

export function init() {
  $("#reading-close").addEventListener("click", () => {
    $("#reading-dialog").hidden = true;
    document.querySelector(".feed-row.chosen")?.focus();
  });
  $("#reading-template").addEventListener("click", () => {
    if (chosen) open_template(chosen.ch, chosen.text || "");
  });
  poll();
  setInterval(poll, FEED_EVERY_MS);
}

export function state(s, { restarted }) {
  // A new run numbers its rows from 1 again, maybe already past what was seen.
  if (restarted) forget();
  if (restarted || s.feed_n !== after) poll();
  const ticked = (s.channels || []).some((c) => c.enabled !== false);
  $("#feed-empty").textContent = ticked
    ? "No events yet. New posts of the ticked channels appear here; a test message shows up here too."
    : "No channels ticked yet: open Channels and tick the signal channels to copy.";
}
