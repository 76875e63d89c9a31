// The web page in headless Chromium against a running reader whose Telegram
// is the libtdjson test double: each section driven as a user would, any
// error in the browser's console or any missing file failing the test, and
// screenshots of every section at a laptop's and a phone's size.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { chromium } from "playwright-core";
import { Reader, read_qr, wait_for, watch_texts } from "./reader.mjs";

const GOLD = -1001000000001;
const FOREX = -1001000000002;
const T0 = 1767225600; // 2026-01-01 00:00:00 UTC
const OUT = process.env.RYX_PAGE_OUT || fs.mkdtempSync("/tmp/ryx-page-out-");
const SHOTS = path.join(OUT, "screenshots");
const CHROMIUM = process.env.RYX_CHROMIUM || ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => fs.existsSync(p));
const SECTIONS = ["login", "channels", "feed", "templates", "test", "experts", "doctor", "export", "settings", "support"];
const SIZES = { laptop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };
const SIGNAL = "BUY XAUUSD @ 2350 SL 2340 TP 2360";

function scenario({ password = true } = {}) {
  const account = { phone: "+4915112345678", code: "12345", first_name: "Desk", username: "fx_desk" };
  if (password) account.password = "secret";
  return {
    account,
    chats: [
      { id: GOLD, title: "Gold Signals VIP", kind: "channel", username: "goldvip" },
      { id: FOREX, title: "Forex Daily Setups", kind: "channel" },
      { id: -1001000000005, title: "Trading Community Chat", kind: "supergroup" },
      { id: 777, title: "Helper Bot", kind: "bot" },
    ],
    history: { [String(GOLD)]: { generate: { count: 250, first_id: 1, first_date: T0, step: 60 } } },
  };
}

// A new channel post as the client library delivers it.
function new_post(chat, id, text) {
  return {
    "@type": "updateNewMessage",
    message: { "@type": "message", id: id * 2 ** 20, chat_id: chat, date: Math.floor(Date.now() / 1000), edit_date: 0,
      reply_to: null, content: { "@type": "messageText", text: { "@type": "formattedText", text } } },
  };
}

// One browser and one page for every step; what goes wrong in the page is collected.
async function open_browser(reader) {
  assert.ok(CHROMIUM, "Chromium is not installed: run scripts/setup.sh test");
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  const context = await browser.newContext({ viewport: SIZES.laptop, acceptDownloads: true });
  const page = await context.newPage();
  const watch = { problems: [], allowed: [], reader, opened: false, icon: 0 };
  page.on("console", (m) => {
    if (m.type() === "error" && !watch.allowed.some((r) => r.test(m.text()))) watch.problems.push("console: " + m.text());
  });
  page.on("pageerror", (e) => watch.problems.push("page error: " + e.message));
  page.on("response", (r) => {
    if (r.status() === 404) watch.problems.push("404: " + r.url());
    if (r.url().endsWith("/static/icon.svg") && r.status() === 200) watch.icon += 1;
  });
  page.on("request", (r) => {
    const token = watch.reader.token;
    const first_open = r.isNavigationRequest() && new URL(r.url()).search === "?t=" + token;
    if (!first_open && r.url().includes(token)) watch.problems.push("token in a URL: " + r.url());
    if (new URL(r.url()).pathname.startsWith("/api/") && r.headers()["x-ryx-token"] !== token) {
      watch.problems.push("API call without the token header: " + r.url());
    }
  });
  return { browser, page, watch };
}

// The steps of a user as the locked page leads them in: the address with ?t=.
async function open_page(page, reader) {
  await page.goto(reader.url + "?t=" + reader.token);
  await page.locator("#st-telegram").filter({ hasNotText: "…" }).waitFor();
}

const sec = (page, id) => page.locator("#" + id);
const go = async (page, section) => {
  await page.evaluate((id) => (location.hash = "#" + id), section);
  await page.locator("#" + section).waitFor({ state: "visible" });
};

async function screenshots(page, label) {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [size, viewport] of Object.entries(SIZES)) {
    await page.setViewportSize(viewport);
    if (size === "phone") {
      // The tabs are a menu here.
      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("link", { name: "Doctor" }).click();
      await page.locator("#doctor").waitFor({ state: "visible" });
      assert.equal(await page.locator("#tabs").isVisible(), false);
    }
    for (const section of SECTIONS) {
      await go(page, section);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.waitForTimeout(250);
      await page.screenshot({ path: path.join(SHOTS, `${label}-${section}-${size}.png`), fullPage: true });
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(wide <= 0, `${section} scrolls sideways by ${wide}px at ${size} size`);
    }
  }
  await page.setViewportSize(SIZES.laptop);
}

test("the page drives a reader from login to support bundle", async (t) => {
  const reader = new Reader(scenario());
  await reader.start();
  const { browser, page, watch } = await open_browser(reader);
  const clean = () => assert.deepEqual(watch.problems.splice(0), []);
  t.after(async () => {
    await browser.close();
    if (reader.child.exitCode === null) await reader.stop();
    reader.cleanup();
  });
  await reader.wait_for_status("need_login");

  await t.test("the token stays out of the address, the storage and the markup", async () => {
    await open_page(page, reader);
    assert.equal(new URL(page.url()).search, "");
    const kept = await page.evaluate(() => [localStorage.length, sessionStorage.length,
      document.documentElement.outerHTML]);
    assert.equal(kept[0] + kept[1], 0);
    assert.ok(!kept[2].includes(reader.token), "the token is still in the page's markup");
    // The icon's answer may come after the page has shown its status.
    await wait_for(() => watch.icon > 0, 10000, "the page's icon to load");
    clean();
  });

  await t.test("login by phone, code and two-step password, a wrong code shown in words", async () => {
    await go(page, "login");
    await page.getByText("Done: the reader's built-in API key is used.").waitFor();
    await sec(page, "login").getByLabel("Phone number").fill("+4915112345678");
    await page.getByRole("button", { name: "Send me a login code" }).click();
    await sec(page, "login").getByLabel("Login code from Telegram").fill("11111");
    watch.allowed = [/status of 500/];
    await page.getByRole("button", { name: "Log in with this code" }).click();
    await page.locator("#login-error", { hasText: "PHONE_CODE_INVALID" }).waitFor();
    watch.allowed = [];
    await sec(page, "login").getByLabel("Login code from Telegram").fill("12345");
    await page.getByRole("button", { name: "Log in with this code" }).click();
    await sec(page, "login").getByLabel("Two-step password").fill("secret");
    await page.getByRole("button", { name: "Log in with the password" }).click();
    await page.getByText("Logged in as Desk (@fx_desk)").waitFor();
    await page.locator("#st-telegram", { hasText: "online · Desk (@fx_desk)" }).waitFor();
    assert.equal(await page.locator("#login-error").textContent(), "");
    clean();
  });

  await t.test("two channels ticked, found through the search box and saved", async () => {
    await go(page, "channels");
    const rows = page.locator("#ch-list li");
    await wait_for(async () => (await rows.count()) === 4, 5000, "the dialog list");
    assert.match(await rows.nth(2).textContent(), /Trading Community Chat.*group/);
    await sec(page, "channels").getByLabel("Search").fill("gold");
    assert.equal(await rows.count(), 1);
    await sec(page, "channels").getByLabel(/Gold Signals VIP/).check();
    await sec(page, "channels").getByLabel("Search").fill("forex");
    await sec(page, "channels").getByLabel(/Forex Daily Setups/).check();
    await sec(page, "channels").getByLabel("Search").fill("");
    await page.getByRole("button", { name: "Save channels" }).click();
    await page.getByText("Saved: 2 channel(s) are copied.").waitFor();
    const { channels } = (await reader.api("state")).body;
    assert.deepEqual(channels.map((c) => [c.id, c.name, c.enabled]),
      [[GOLD, "Gold Signals VIP", true], [FOREX, "Forex Daily Setups", true]]);
    clean();
  });

  await t.test("a test message reaches the feed, and its row shows the read stretches", async () => {
    // The connection reports its catch-up a moment after the login; the rows
    // that follow then keep their places.
    await wait_for(async () => (await reader.api("feed")).body?.rows?.some((r) => r.kind === "CATCHUP"), 10000,
      "the login's catch-up report");
    await go(page, "test");
    await sec(page, "test").getByLabel("Message text").fill(SIGNAL);
    await page.getByRole("button", { name: "Send test message" }).click();
    await page.getByText("1 event(s) written to the journal").waitFor();
    await page.locator("#test-events", { hasText: "journal #1" }).waitFor();
    assert.equal(await page.locator("#test-events .summary").textContent(), "BUY XAUUSD @ 2350 SL 2340 TP 2360");
    await go(page, "feed");
    // Found by its text: the login's catch-up report may come in above it.
    const row = page.locator("#feed-rows tr", { hasText: "Manual test" });
    await row.waitFor();
    assert.match(await row.textContent(), /OPEN.*XAUUSD BUY.*BUY XAUUSD @ 2350 SL 2340 TP 2360/);
    await row.click();
    const marks = page.locator("#reading-body mark.hl");
    await marks.first().waitFor();
    assert.doesNotMatch(await page.locator("#reading-body").textContent(), /null|undefined/);
    const read = await marks.evaluateAll((nodes) => nodes.map((n) => [n.className.replace("hl r-", ""), n.textContent]));
    for (const [role, text] of [["side", "BUY"], ["symbol", "XAUUSD"], ["sl", "2340"], ["tp", "2360"]]) {
      assert.ok(read.some(([r, t]) => r === role && t.includes(text)), `no ${role} stretch over ${text}: ${JSON.stringify(read)}`);
    }
    // Keyboard: a focused row opens with Enter.
    await page.locator("#reading-close").click();
    await row.focus();
    await page.keyboard.press("Enter");
    await page.locator("#reading-dialog").waitFor({ state: "visible" });
    clean();
  });

  await t.test("new feed rows do not move the row the user is reading", async () => {
    await page.locator("#reading-close").click();
    const rows = page.locator("#feed-rows tr");
    const shown = await rows.count();  // the test message and the login's catch-up report
    for (let i = 0; i < 24; i++) await reader.api("test_signal", { text: `SELL EURUSD @ 1.${1000 + i} SL 1.${1100 + i}` });
    await wait_for(async () => (await rows.count()) === shown + 24, 8000, "24 more feed rows");
    const read = page.locator("#feed-rows tr", { hasText: "SELL EURUSD @ 1.1005 " });
    await read.scrollIntoViewIfNeeded();
    await page.evaluate(() => window.scrollBy(0, 200));
    const before = (await read.boundingBox()).y;
    await reader.api("test_signal", { text: "SELL EURUSD @ 1.2000 SL 1.2100" });
    await wait_for(async () => (await rows.count()) === shown + 25, 8000, "the new row");
    assert.ok(Math.abs((await read.boundingBox()).y - before) <= 1, "the row the user reads moved");
    await page.evaluate(() => window.scrollTo(0, 0));
    clean();
  });

  await t.test("a post of a ticked channel reaches the feed", async () => {
    await reader.telegram({ push: new_post(GOLD, 7, "GOLDY BUY 2000 SL 1990 TP 2010") });
    await page.locator("#feed-rows tr").first().filter({ hasText: "Gold Signals VIP" }).waitFor();
    assert.match(await page.locator("#feed-rows tr").first().textContent(), /INFO/);
    clean();
  });

  await t.test("a signal without a stop-loss carries a warning badge, one with it none", async () => {
    await reader.api("test_signal", { text: "EURUSD sell now or wait?" });
    const naked = page.locator("#feed-rows tr").first().filter({ hasText: "SELL EURUSD" });
    await naked.waitFor();
    assert.equal(await naked.locator(".badge-warn").textContent(), "no stop-loss");
    const guarded = page.locator("#feed-rows tr", { hasText: "SELL EURUSD @ 1.2000 SL 1.21" });
    assert.equal(await guarded.locator(".badge-warn").count(), 0);
    clean();
  });

  await t.test("a template change shows in the preview before it is saved", async () => {
    await go(page, "templates");
    await page.locator("#tpl-channel").selectOption(String(GOLD));
    await sec(page, "templates").getByLabel("Paste a message of this channel").fill("GOLDY BUY 2000 SL 1990 TP 2010");
    await page.locator("#tpl-preview .chip", { hasText: "INFO" }).waitFor();
    await sec(page, "templates").getByLabel(/Instrument names/).fill("goldy = xauusd");
    await page.locator("#tpl-preview .summary", { hasText: "BUY XAUUSD @ 2000 SL 1990 TP 2010" }).waitFor();
    assert.deepEqual((await reader.api("template?ch=" + GOLD)).body.template.aliases, {});
    const saved = await watch_texts(page, "#tpl-saved");
    await page.getByRole("button", { name: "Save template" }).click();
    await saved.until("Template saved");
    assert.deepEqual((await reader.api("template?ch=" + GOLD)).body.template.aliases, { goldy: "XAUUSD" });
    clean();
  });

  await t.test("a wizard proposal is accepted and previewed", async () => {
    await go(page, "templates");
    await page.getByRole("button", { name: "Fill in the channel's recent posts" }).click();
    // The posts come from the reader: the boxes are filled when its answer is in.
    const first_example = sec(page, "templates").getByLabel("Example 1", { exact: true });
    await wait_for(async () => (await first_example.inputValue()) !== "", 5000, "the examples to be filled in");
    assert.equal(await first_example.inputValue(), "GOLDY BUY 2000 SL 1990 TP 2010");
    const posts = ["BUY XAUUSD 2350 SL 2340\nNot financial advice", "SELL XAUUSD 2330 SL 2340\nNot financial advice"];
    for (const [i, text] of posts.entries()) await sec(page, "templates").getByLabel("Example " + (i + 1), { exact: true }).fill(text);
    await page.getByRole("button", { name: "Suggest changes" }).click();
    const proposal = page.locator("#wiz-suggestions li", { hasText: "Ignore the line “NOT FINANCIAL ADVICE”" });
    await proposal.getByRole("button", { name: "Accept" }).click();
    await page.getByText(/Accepted “Ignore the line/).waitFor();
    assert.match(await sec(page, "templates").getByLabel("Ignore lines containing").inputValue(), /NOT FINANCIAL ADVICE/);
    await proposal.waitFor({ state: "detached" });
    assert.equal(await page.locator("#wiz-results .wiz-result").count(), 2);
    // The accepted change is in the form only: the stored template keeps what was saved.
    assert.deepEqual((await reader.api("template?ch=" + GOLD)).body.template.ignore_lines, []);
    clean();
  });

  await t.test("an export's progress reaches the end and lists its files", async () => {
    await go(page, "export");
    await page.locator("#export-channel").selectOption(String(GOLD));
    await sec(page, "export").getByLabel("From").fill("2026-01-01");
    await sec(page, "export").getByLabel(/^To/).fill("2026-01-01");
    await page.getByRole("button", { name: "Start export" }).click();
    const job = page.locator("#jobs .job").first();
    await job.locator(".job-state", { hasText: "fetching…" }).waitFor();
    await job.locator(".job-state", { hasText: "done" }).waitFor({ timeout: 20000 });
    assert.equal(await job.locator("progress").evaluate((p) => p.position), 1);
    assert.match(await job.textContent(), /250 message\(s\) fetched/);
    assert.match(await job.locator(".files").textContent(), /Gold_Signals_VIP_2026-01-01_2026-01-01\.ryx/);
    clean();
  });

  await t.test("the support bundle downloads as a ZIP", async () => {
    await go(page, "support");
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Download support bundle" }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^ryx-support-\d+\.zip$/);
    const bytes = fs.readFileSync(await file.path());
    assert.equal(bytes.subarray(0, 2).toString(), "PK");
    clean();
  });

  await t.test("doctor and experts show their rows", async () => {
    fs.mkdirSync(path.join(reader.common, "RYX", "ea"), { recursive: true });
    fs.writeFileSync(path.join(reader.common, "RYX", "ea", "5551.ryx"),
      "login=5551\nbroker=Demo Broker\nserver=Demo-Live\nmode=live\nseq=1\nalgo=0\n");
    await go(page, "doctor");
    await page.getByRole("button", { name: "Check again" }).click();
    await page.locator("#doc-rows .lvl-fail", { hasText: "EA 5551 Algo Trading" }).waitFor();
    assert.match(await page.locator("#doc-rows").textContent(), /What to do: Click 'Algo Trading'/);
    await go(page, "experts");
    await page.locator("#ea-list", { hasText: "Expert 5551" }).waitFor();
    // Algo Trading is off in this expert's status: the card says it cannot trade, in words.
    await page.locator("#ea-list", { hasText: "cannot trade" }).waitFor();
    assert.match(await page.locator("#ea-list").textContent(), /Algo Tradingoff/);
    await page.locator("#st-eas", { hasText: "1 reporting" }).waitFor();
    fs.writeFileSync(path.join(reader.common, "RYX", "ea", "5551.res"), `t=${T0}\tseq=1\tkind=OPEN\tresult=filled\tticket=90017\n`);
    await go(page, "feed");
    await go(page, "experts");
    await page.locator("#results-rows tr", { hasText: "ticket=90017" }).waitFor();
    clean();
  });

  await t.test("screenshots of every section", async () => {
    await go(page, "feed");
    await page.locator("#feed-rows tr").first().click();
    await page.locator("#reading-body mark").first().waitFor();
    await screenshots(page, "reader");
    clean();
  });

  await t.test("a changed setting is still there after a reload, secrets shown as ***", async () => {
    await go(page, "settings");
    await sec(page, "settings").getByLabel("Duplicate window (seconds)").fill("900");
    await sec(page, "settings").getByLabel("Type").selectOption("socks5");
    await sec(page, "settings").getByLabel("Host").fill("127.0.0.1");
    await sec(page, "settings").getByLabel("Port", { exact: true }).fill("1080");
    await sec(page, "settings").getByLabel("Password", { exact: true }).fill("hunter2");
    await page.getByRole("button", { name: "Save settings" }).click();
    await page.getByText("Saved. Restart the reader for the proxy to take effect.").waitFor();
    await page.reload();
    await go(page, "settings");
    await wait_for(async () => (await sec(page, "settings").getByLabel("Duplicate window (seconds)").inputValue()) === "900", 5000, "the setting");
    assert.equal(await sec(page, "settings").getByLabel("Password", { exact: true }).inputValue(), "***");
    assert.equal(await sec(page, "settings").getByLabel("Host").inputValue(), "127.0.0.1");
    clean();
  });

  await t.test("a stopped reader shows the banner, and the page recovers when it is back", async () => {
    watch.allowed = [/ERR_CONNECTION_REFUSED|Failed to load resource/];
    assert.equal(await reader.stop(), 0);
    await page.locator("#banner", { hasText: "The reader has stopped or is restarting" }).waitFor({ timeout: 8000 });
    assert.equal(await page.locator("#st-telegram").textContent(), "reader not answering");
    await page.screenshot({ path: path.join(SHOTS, "reader-stopped-laptop.png") });
    const banner = await watch_texts(page, "#banner");
    await reader.start();
    await banner.until("The reader restarted and is back.");
    await page.locator("#st-telegram", { hasText: "online" }).waitFor();
    watch.allowed = [];
    await go(page, "feed");
    // The new run counts its feed from 1 again: the old run's rows go, the new ones come.
    await reader.api("test_signal", { text: "SELL EURUSD @ 1.3000 SL 1.3100" });
    await page.locator("#feed-rows tr", { hasText: "SELL EURUSD @ 1.3 SL 1.31" }).waitFor({ timeout: 8000 });
    await wait_for(async () => (await page.locator("#feed-rows tr", { hasText: "SELL EURUSD @ 1.1005 " }).count()) === 0,
      5000, "the old run's rows to go");
    clean();
  });
});

test("the page leads from no API key to a QR login", async (t) => {
  const reader = new Reader(scenario({ password: false }), { api_key: false });
  await reader.start();
  const { browser, page, watch } = await open_browser(reader);
  t.after(async () => {
    await browser.close();
    await reader.stop();
    reader.cleanup();
  });
  await reader.wait_for_status("no_api_key");
  // The page's clock, so that the code's expiry comes without waiting for it.
  await page.clock.install();
  await open_page(page, reader);
  await go(page, "login");
  const login = sec(page, "login");
  await login.getByText("Missing: the reader needs your own Telegram API key").waitFor();
  assert.equal(await login.getByRole("link", { name: "my.telegram.org" }).getAttribute("href"), "https://my.telegram.org");
  await login.getByLabel("API id").fill("777");
  await login.getByLabel("API hash").fill("0123456789abcdef0123456789abcdef");
  await login.getByRole("button", { name: "Save API key" }).click();
  await login.getByText("Done: your own API key is stored.").waitFor({ timeout: 8000 });
  await login.getByText("Not logged in yet").waitFor({ timeout: 8000 });
  await login.getByRole("button", { name: "Show QR code" }).click();
  await page.getByText(/This code is valid for 2[45] more seconds/).waitFor();
  await page.getByText("Waiting for you to scan the QR code").waitFor();
  const first = read_qr(await page.locator("#qr-svg").innerHTML(), reader.dir);
  for (const [size, viewport] of Object.entries(SIZES)) {
    await page.setViewportSize(viewport);
    await page.screenshot({ path: path.join(SHOTS, `qr-login-${size}.png`), fullPage: true });
  }
  assert.match(first, /^tg:\/\/login\?token=/);
  // An expired code is replaced by a new one, and only the new one logs in.
  await page.clock.fastForward(26000);
  const renewed = await wait_for(async () => {
    const svg = await page.locator("#qr-svg").innerHTML();
    const link = svg.includes("<svg") ? read_qr(svg, reader.dir) : "";
    return link && link !== first ? link : "";
  }, 5000, "a new QR code");
  await reader.telegram({ scan: first });
  await page.waitForTimeout(300);
  assert.equal((await reader.api("state")).body.status, "qr_wait");
  await reader.telegram({ scan: renewed });
  await page.getByText("Logged in as Desk (@fx_desk)").waitFor();
  await page.locator("#qr-box").waitFor({ state: "hidden" });
  await page.getByRole("button", { name: "Log out of Telegram" }).click();
  await page.getByText("Not logged in yet").waitFor();
  assert.deepEqual(watch.problems, []);
});
