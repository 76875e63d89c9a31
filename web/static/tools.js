// The smaller sections: test message, experts, doctor, export, settings and
// the support bundle.
import { api } from "./api.js";
import { $, el, busy, chip, flash, show_error, time_text } from "./dom.js";

// ---- test message ----

export const test = {
  init() {
    const f = $("#test-form");
    f.addEventListener("submit", (event) => {
      event.preventDefault();
      busy(f.querySelector("button"), $("#test-error"), async () => {
        // An empty text would only journal an "ignored" line.
        if (!f.text.value.trim()) throw new Error("Type or paste a message first, e.g. BUY XAUUSD @ 2350 SL 2340 TP 2360.");
        const { events } = await api("test_signal", { text: f.text.value });
        // The journal numbers are on the events' feed rows.
        const { rows } = await api("feed").catch(() => ({ rows: [] }));
        const numbers = events.map((e) => rows.find((r) => r.mid === e.mid && r.ch === e.ch && r.kind === e.kind && r.sig === e.sig)?.seq);
        // Without a Common folder the events are read and shown, but no expert gets them.
        const journalled = numbers.filter(Boolean).length;
        const heading = journalled === events.length ? events.length + " event(s) written to the journal"
          : journalled === 0 ? events.length + " event(s) read, none written to the journal: no MT5 Common folder is in use (see Doctor)"
          : journalled + " of " + events.length + " event(s) written to the journal";
        $("#test-events").replaceChildren(
          el("h3", {}, heading),
          ...events.map((e, i) => el("div", { class: "card event" },
            el("p", {}, chip(e.kind), " ", el("strong", { class: "summary" }, e.summary), " ",
              el("span", { class: "muted" }, numbers[i] ? "journal #" + numbers[i] : "not in a journal: no MT5 Common folder")),
            e.note ? el("p", { class: "muted" }, "Note: ", e.note) : null,
            el("details", { open: true }, el("summary", {}, "Every field of the event"),
              el("pre", { class: "mono" }, JSON.stringify(e, null, 2))))));
      });
    });
  },
};

// ---- experts ----

function ea_card(ea) {
  const stale = Number(ea.age) > 30;
  const name = ea.login !== undefined ? ea.login : ea.file;
  const facts = [["Broker", [ea.broker, ea.server].filter(Boolean).join(" ")], ["Mode", ea.mode],
    ["Read up to", ea.seq !== undefined ? "#" + ea.seq : "?"], ["Last report", ea.age + " s ago"]];
  // The terminal's switches, in words; a switch counts as off only when written exactly "0".
  const switches = [["algo", "Algo Trading"], ["ea_trade", "Allow Algo Trading (this EA)"],
    ["acc_trade", "Account allows trading"], ["connected", "Connected to the trade server"]];
  const blocked = switches.some(([key]) => ea[key] === "0");
  for (const [key, label] of switches) if (ea[key] !== undefined && ea[key] !== "") facts.push([label, ea[key] === "0" ? "off" : "on"]);
  const known = new Set(["login", "file", "age", "broker", "server", "mode", "seq", ...switches.map(([key]) => key)]);
  for (const [key, value] of Object.entries(ea)) if (!known.has(key) && value !== "") facts.push([key, String(value)]);
  const [chip_class, chip_text] = stale ? ["k-close", "silent"] : blocked ? ["k-close", "cannot trade"] : ["k-open", "reporting"];
  return el("div", { class: "card ea " + (stale ? "stale" : "") },
    el("h3", {}, "Expert " + name, " ", el("span", { class: "chip " + chip_class }, chip_text)),
    el("dl", { class: "facts" }, facts.filter(([, v]) => v).map(([k, v]) => el("div", {}, el("dt", {}, k), el("dd", {}, v)))));
}

export const experts = {
  async shown() {
    await experts.results();
  },
  async results() {
    try {
      const { rows } = await api("results");
      $("#results-empty").hidden = rows.length > 0;
      $("#results-table").hidden = rows.length === 0;
      $("#results-rows").replaceChildren(...rows.slice().reverse().map((r) => el("tr", {},
        el("td", {}, time_text(Number(r.t) > 1e9 ? Number(r.t) : 0) || String(r.t ?? "")),
        el("td", {}, r.account),
        el("td", { class: "mono small" }, Object.entries(r).filter(([k]) => k !== "t" && k !== "account")
          .map(([k, v]) => k + "=" + v).join("  ")))));
    } catch {
      /* the status bar tells when the reader is away */
    }
  },
  state(s) {
    const list = $("#ea-list");
    const eas = s.eas || [];
    const key = JSON.stringify(eas);
    if (list.dataset.key === key) return;
    list.dataset.key = key;
    list.replaceChildren(...(eas.length ? eas.map(ea_card) : [el("div", { class: "empty" },
      "No expert has reported yet. Attach the Corvanta EA to one chart in MT5 and allow Algo Trading.")]));
    if (!document.getElementById("experts").hidden) experts.results();
  },
};

// ---- doctor ----

const MARKS = { ok: "✓", warn: "!", fail: "✗" };

export const doctor = {
  init() {
    $("#doc-run").addEventListener("click", (event) => busy(event.target, null, doctor.shown));
  },
  async shown() {
    const list = $("#doc-rows");
    try {
      const { checks } = await api("doctor");
      list.replaceChildren(...checks.map((c) => el("li", { class: "check-row lvl-" + c.status },
        el("span", { class: "mark", "aria-hidden": "true" }, MARKS[c.status] || "?"),
        el("div", {}, el("strong", {}, c.name), el("span", { class: "sr" }, " (" + c.status + ")"),
          el("p", {}, c.detail), c.fix && c.status !== "ok" ? el("p", { class: "fix" }, "What to do: ", c.fix) : null))));
    } catch (error) {
      list.replaceChildren(el("li", { class: "error" }, error.message));
    }
  },
};

// ---- export ----

let jobs_timer = 0;

function job_node(job, names) {
  const running = job.state === "running";
  const bar = el("progress", { max: "1", "aria-label": "Export progress" });
  if (!running) bar.value = 1;
  const result = job.result;
  const level = job.state === "error" ? "fail" : job.state === "done" ? "ok" : "warn";
  return el("div", { class: "card job", "data-job": job.id },
    el("p", {}, el("strong", {}, names[job.ch] || String(job.ch)), " · started ", time_text(job.started), " · ",
      el("span", { class: "job-state lvl-" + level }, running ? "fetching…" : job.state === "done" ? "done" : "failed")),
    bar,
    el("p", { class: "muted" }, job.count + " message(s) fetched" + (result ? ", " + result.events + " event(s) in the replay" : "")),
    job.error ? el("p", { class: "error" }, job.error) : null,
    result ? el("ul", { class: "files mono" }, [...(result.archive || []), result.file].filter(Boolean).map((f) => el("li", {}, f))) : null);
}

async function poll_jobs() {
  clearTimeout(jobs_timer);
  try {
    const [{ jobs }, state] = await Promise.all([api("jobs"), api("state")]);
    const names = Object.fromEntries((state.channels || []).map((c) => [c.id, c.name]));
    $("#jobs").replaceChildren(...jobs.slice().reverse().map((j) => job_node(j, names)));
    if (jobs.some((j) => j.state === "running")) jobs_timer = setTimeout(poll_jobs, 1000);
  } catch {
    jobs_timer = setTimeout(poll_jobs, 3000);
  }
}

export const exporter = {
  init() {
    const f = $("#export-form");
    f.addEventListener("submit", (event) => {
      event.preventDefault();
      busy(f.querySelector("button"), $("#export-error"), async () => {
        if (!f.ch.value) throw new Error("Tick a channel under Channels first.");
        // Dates in the form's year-month-day compare as texts; a range the
        // wrong way round would fetch nothing and still end as done.
        if (f.to.value && f.to.value < f.from.value) throw new Error("The end date lies before the start date: swap them.");
        await api("export", { ch: f.ch.value, from: f.from.value, to: f.to.value });
        await poll_jobs();
      });
    });
  },
  shown: poll_jobs,
};

// ---- settings ----

const PROXY_KEYS = ["type", "host", "port", "user", "password", "secret"];
let settings_filled = false;

// The folder in use, or why there is none (a typed folder that does not exist, for one).
function common_now(s) {
  $("#set-common-now").textContent = s.common ? "In use now: " + s.common : s.bridge_error || "No Common folder found yet.";
  $("#set-common-now").className = s.common ? "muted" : "lvl-fail";
}

function fill_settings(s) {
  const f = $("#settings-form");
  f.common_dir.value = s.settings.common_dir || "";
  f.open_hours.value = s.settings.open_hours;
  f.dup_window.value = s.settings.dup_window;
  f.web_port.value = s.settings.web_port;
  for (const key of PROXY_KEYS) f["proxy." + key].value = s.proxy?.[key] ?? "";
  common_now(s);
  settings_filled = true;
}

export const settings = {
  init() {
    const f = $("#settings-form");
    f.addEventListener("submit", (event) => {
      event.preventDefault();
      busy(f.querySelector("button[type=submit]"), $("#set-error"), async () => {
        const proxy = {};
        for (const key of PROXY_KEYS) {
          const value = f["proxy." + key].value.trim();
          if (value) proxy[key] = key === "port" ? Number(value) : value;
        }
        const body = { common_dir: f.common_dir.value, proxy: proxy.host ? proxy : {} };
        for (const key of ["open_hours", "dup_window", "web_port"]) {
          if (f[key].value.trim() !== "") body[key] = f[key].value.trim();
        }
        const answer = await api("settings", body);
        const state = await api("state");
        const journal = state.common ? "" : " No journal can be written: see the Common folder above.";
        flash($("#set-saved"), (answer.restart ? "Saved. Restart the reader for the proxy to take effect." : "Saved.") + journal);
        fill_settings(state);
      });
    });
  },
  async shown() {
    try {
      fill_settings(await api("state"));
    } catch (error) {
      show_error($("#set-error"), error);
    }
  },
  state(s) {
    if (!settings_filled) fill_settings(s);
    else common_now(s);
  },
};

// ---- support bundle ----

export const support = {
  init() {
    $("#bundle").addEventListener("click", (event) => busy(event.target, $("#bundle-error"), async () => {
      $("#bundle-state").textContent = "Building the bundle…";
      // Fetched with the token header and handed to the browser as a file,
      // so the token never goes into a download address.
      const answer = await api("bundle", undefined, { raw: true });
      const name = /filename="([^"]+)"/.exec(answer.headers.get("Content-Disposition") || "")?.[1] || "ryx-support.zip";
      const url = URL.createObjectURL(await answer.blob());
      const link = el("a", { href: url, download: name, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      flash($("#bundle-state"), "Saved as " + name + " in your downloads.");
    }));
  },
};
