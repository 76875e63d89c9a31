// Small helpers for building the page's elements.

export const $ = (selector, root = document) => root.querySelector(selector);

// el("td", {class: "x"}, "text", child, ...): attributes set by name, children
// appended (strings as text, never as markup).
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// Replaces a node's children, leaving out the ones a condition made null.
export function put(node, ...children) {
  node.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
}

// Shows a failure's text in an alert element, or clears it.
export function show_error(node, error) {
  node.textContent = error ? error.message || String(error) : "";
}

// A short confirmation that fades after a while.
export function flash(node, text) {
  node.textContent = text;
  clearTimeout(node._flash);
  node._flash = setTimeout(() => (node.textContent = ""), 4000);
}

// Runs an action with its button disabled, showing a failure in `error_node`.
export async function busy(button, error_node, action) {
  button.disabled = true;
  if (error_node) show_error(error_node, null);
  try {
    return await action();
  } catch (error) {
    if (error_node) show_error(error_node, error);
    return undefined;
  } finally {
    button.disabled = false;
  }
}

export function time_text(unix) {
  if (!unix) return "";
  const d = new Date(unix * 1000);
  const today = new Date();
  const hm = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
  return d.toDateString() === today.toDateString() ? hm : d.toLocaleDateString() + " " + hm;
}

export function duration_text(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  return Math.floor(s / 86400) + " d " + Math.floor((s % 86400) / 3600) + " h";
}

// The colour group of an event kind, for its chip.
export function kind_class(kind) {
  if (kind === "OPEN") return "k-open";
  if (["CLOSE", "SLHIT", "CANCEL", "DELETE"].includes(kind)) return "k-close";
  if (["TPHIT", "PARTIAL", "CLOSE_LEG"].includes(kind)) return "k-hit";
  if (kind === "INFO" || kind === "CATCHUP") return "k-info";
  return "k-modify";
}

export function chip(kind) {
  return el("span", { class: "chip " + kind_class(kind) }, kind);
}

export const ROLE_NAMES = {
  symbol: "symbol", side: "side", market: "market word", entry: "entry", sl: "stop loss",
  tp: "take profit", label: "label", lot: "lot / risk", follow: "follow-up",
};

// The reading's text with its read stretches marked by role. Positions count
// code points; spans may overlap (a follow-up phrase over other stretches),
// so each piece takes the role of the narrowest span over it, and a piece
// inside a follow-up phrase is underlined as well.
export function highlighted(text, spans) {
  const chars = Array.from(text || "");
  const cuts = new Set([0, chars.length]);
  for (const [start, end] of spans || []) {
    cuts.add(Math.max(0, Math.min(start, chars.length)));
    cuts.add(Math.max(0, Math.min(end, chars.length)));
  }
  const points = [...cuts].sort((a, b) => a - b);
  const out = el("pre", { class: "mono reading-text" });
  for (let i = 0; i + 1 < points.length; i++) {
    const [a, b] = [points[i], points[i + 1]];
    const piece = chars.slice(a, b).join("");
    const over = (spans || []).filter(([s, e]) => s <= a && e >= b && e > s);
    if (!over.length) {
      out.append(piece);
      continue;
    }
    const plain = over.filter(([, , role]) => role !== "follow").sort((x, y) => (x[1] - x[0]) - (y[1] - y[0]));
    const role = plain.length ? plain[0][2] : "follow";
    const classes = ["hl", "r-" + role];
    if (plain.length && over.length > plain.length) classes.push("r-followed");
    out.append(el("mark", { class: classes.join(" "), title: over.map(([, , r]) => ROLE_NAMES[r] || r).join(", ") }, piece));
  }
  return out;
}

export function legend(spans) {
  const roles = [...new Set((spans || []).map(([, , role]) => role))];
  if (!roles.length) return null;
  return el("p", { class: "legend" }, roles.map((r) => el("mark", { class: "hl r-" + r }, ROLE_NAMES[r] || r)));
}

const READING_KINDS = { SIGNAL: "k-open", UPDATE: "k-modify", FOLLOW: "k-hit", INFO: "k-info" };

// A reading record as the user sees it: kind, summary, reason, the marked text.
export function reading_view(reading) {
  return el("div", { class: "reading-view" },
    el("p", {}, el("span", { class: "chip " + (READING_KINDS[reading.kind] || "k-info") }, reading.kind), " ",
      el("strong", { class: "summary" }, reading.summary)),
    reading.reason ? el("p", { class: "muted" }, "Why: ", reading.reason) : null,
    highlighted(reading.text, reading.spans),
    legend(reading.spans));
}
