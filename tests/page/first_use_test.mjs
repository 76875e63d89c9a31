// The mistakes of a first-time user, in headless Chromium against the built
// reader with the Telegram test double: a refused API key, a wrong number,
// code or password, unsaved template edits, rows without a post text, an
// empty test message and an export range the wrong way round. Each must end
// in words that say what happened and what to do, never in a silent loss.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { chromium } from "playwright-core";
import { Reader, wait_for, watch_texts } from "./reader.mjs";

const GOLD = -1001000000001;
const CHROMIUM = process.env.RYX_CHROMIUM || ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => fs.existsSync(p));
const ACCOUNT = { phone: "+4915112345678", code: "12345", first_name: "Desk", username: "fx_desk", password: "secret" };
const CHATS = [{ id: GOLD, title: "Gold Signals VIP", kind: "channel", username: "goldvip" }];

// A browser page on a started reader; failed API answers are expected here,
// anything else the browser reports as an error fails the test.
async function open(t, scenario, options) {
  assert.ok(CHROMIUM, "Chromium is not installed: run scripts/setup.sh test");
  const reader = new Reader(scenario, options);
  await reader.start();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  const calls = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("request", (r) => calls.push(new URL(r.url()).pathname));
  t.after(async () => {
    await browser.close();
    if (reader.child.exitCode === null) await reader.stop();
    reader.cleanup();
    assert.deepEqual(problems, []);
  });
  await page.goto(reader.url + "?t=" + reader.token);
  await page.locator("#st-telegram").filter({ hasNotText: "…" }).waitFor();
  const go = async (id) => {
    await page.evaluate((id) => (location.hash = "#" + id), id);
    await page.locator("#" + id).waitFor({ state: "visible" });
  };
  return { reader, page, go, calls };
}

const connections = (reader) => reader.out.split("telegram: connecting").length - 1;

test("a key that Telegram refuses is replaced on the page, and the login then works", async (t) => {
  // The test double, as Telegram, refuses any other key at the first login step.
  const scenario = { account: ACCOUNT, chats: CHATS, api_id: 2222 };
  const { reader, page, go } = await open(t, scenario, { api_key: false });
  await go("login");
  const login = page.locator("#login");
  await login.getByLabel("API id").fill("1111");
  await login.getByLabel("API hash").fill("not-the-right-hash");
  await login.getByRole("button", { name: "Save API key" }).click();
  await login.getByText("Not logged in yet").waitFor({ timeout: 8000 });
  await login.getByLabel("Phone number").fill(ACCOUNT.phone);
  await login.getByRole("button", { name: "Send me a login code" }).click();
  await page.locator("#login-error", { hasText: "Telegram does not accept this api_id / api_hash" }).waitFor();

  const before = connections(reader);
  // The error sends the user to "Change key": that form is open already.
  assert.equal(await login.locator("#key-details summary").textContent(), "Change key: enter your own API key");
  assert.equal(await login.getByLabel("API id").isVisible(), true);
  await login.getByLabel("API id").fill("2222");
  await login.getByLabel("API hash").fill("0123456789abcdef0123456789abcdef");
  await login.getByRole("button", { name: "Save API key" }).click();
  await login.getByText("Saved. The reader connects with your key in a few seconds.").waitFor();
  // The client made with the refused key is replaced by one with the new key.
  await wait_for(() => connections(reader) > before, 5000, "a connection with the new key");
  await reader.wait_for_status("need_login");
  assert.equal(await login.getByLabel("Phone number").inputValue(), ACCOUNT.phone, "the typed number is kept");
  await login.getByRole("button", { name: "Send me a login code" }).click();
  await login.getByLabel("Login code from Telegram").waitFor({ timeout: 5000 }).catch(async (e) => {
    throw new Error(e.message + "\nerror shown: " + await page.locator("#login-error").textContent() + "\n" + reader.out);
  });
  assert.equal(await page.locator("#login-error").textContent(), "");
});

test("a wrong number, code or password is told in words, and the number can be corrected", async (t) => {
  const { reader, page, go, calls } = await open(t, { account: ACCOUNT, chats: CHATS });
  await reader.wait_for_status("need_login");
  await go("login");
  const login = page.locator("#login");
  const error = page.locator("#login-error");
  const cases = [
    // [field, value, button, the words shown]
    ["Phone number", "+4915100000000", "Send me a login code", "The phone number is not valid"],
    ["Login code from Telegram", "", "Log in with this code", "Type the login code Telegram sent you first."],
    ["Login code from Telegram", "99999", "Log in with this code", "This login code is not right. Type the latest code"],
  ];
  await login.getByLabel("Phone number").fill("+4915100000000");
  await login.getByRole("button", { name: "Send me a login code" }).click();
  await error.filter({ hasText: cases[0][3] }).waitFor();
  // Corrected: a mistyped but valid number would now wait for a code that never comes.
  await login.getByLabel("Phone number").fill(ACCOUNT.phone);
  await login.getByRole("button", { name: "Send me a login code" }).click();
  await login.getByLabel("Login code from Telegram").waitFor();
  for (const [field, value, button, words] of cases.slice(1)) {
    const sent = calls.filter((c) => c === "/api/login_code").length;
    await login.getByLabel(field).fill(value);
    await login.getByRole("button", { name: button }).click();
    await error.filter({ hasText: words }).waitFor();
    if (!value) assert.equal(calls.filter((c) => c === "/api/login_code").length, sent, "an empty code was sent");
  }
  assert.match(await error.textContent(), /\(PHONE_CODE_INVALID\)$/, "the error's name stays for a support request");

  // Back to the number while the code is awaited, and a new code sent.
  await login.getByRole("button", { name: "Use another phone number" }).click();
  await login.getByLabel("Phone number").fill(ACCOUNT.phone);
  await login.getByRole("button", { name: "Send me a login code" }).click();
  await login.getByLabel("Phone number").waitFor({ state: "hidden" });
  await login.getByLabel("Login code from Telegram").fill(ACCOUNT.code);
  await login.getByRole("button", { name: "Log in with this code" }).click();
  await login.getByLabel("Two-step password").fill("wrong");
  await login.getByRole("button", { name: "Log in with the password" }).click();
  await error.filter({ hasText: "This two-step password is not right" }).waitFor();
  await login.getByLabel("Two-step password").fill(ACCOUNT.password);
  await login.getByRole("button", { name: "Log in with the password" }).click();
  await page.getByText("Logged in as Desk (@fx_desk)").waitFor();
  assert.equal(await error.textContent(), "");

  // A logout ends the connection; the login comes back with the new one, and works.
  await login.getByRole("button", { name: "Log out of Telegram" }).click();
  await login.getByText(/^Logged out\. The reader opens a new connection to Telegram in about \d+ s/).waitFor();
  assert.equal(await login.getByRole("button", { name: "Show QR code" }).isVisible(), false);
  await login.getByRole("button", { name: "Show QR code" }).waitFor({ timeout: 30000 });
  await login.getByRole("button", { name: "Show QR code" }).click();
  await page.locator("#qr-svg svg").waitFor();
  assert.equal(await error.textContent(), "");
});

test("a stored login without a network is not told to log in again", async (t) => {
  const { page, go } = await open(t, { account: ACCOUNT, chats: CHATS, authorized: true, network: false });
  await go("channels");
  await page.locator("#ch-error", { hasText: "Telegram is not connected right now" }).waitFor();
  assert.doesNotMatch(await page.locator("#ch-error").textContent(), /Log in/);
});

test("unsaved template edits stay unless the user drops them", async (t) => {
  const { reader, page, go } = await open(t, { account: ACCOUNT, chats: CHATS, authorized: true });
  await reader.wait_for_status("online");
  await reader.api("channels", { channels: [{ id: GOLD, name: "Gold Signals VIP", enabled: true }] });
  await reader.api("test_signal", { text: "BUY XAUUSD @ 2350 SL 2340 TP 2360" });
  await go("templates");
  // Ticked after the page opened, the channel takes the place of the test channel.
  const select = page.locator("#tpl-channel");
  await wait_for(async () => (await select.inputValue()) === String(GOLD), 5000, "the ticked channel's template");
  const tp = page.locator("#templates").getByLabel("Take profit");
  await tp.fill("GOAL");

  page.once("dialog", (d) => d.dismiss());
  await select.selectOption("0");
  assert.equal(await select.inputValue(), String(GOLD));
  assert.equal(await tp.inputValue(), "GOAL");

  // A post opened from the feed for the same channel keeps the edits and fills the preview.
  await reader.telegram({ push: { "@type": "updateNewMessage", message: { "@type": "message", id: 7 * 2 ** 20, chat_id: GOLD,
    date: Math.floor(Date.now() / 1000), edit_date: 0, reply_to: null,
    content: { "@type": "messageText", text: { "@type": "formattedText", text: "BUY XAUUSD 2350 SL 2340 GOAL 2360" } } } } });
  await go("feed");
  await page.locator("#feed-rows tr", { hasText: "Gold Signals VIP" }).first().click();
  await page.getByRole("button", { name: "Open this channel's template with this post" }).click();
  await page.locator("#tpl-preview .summary", { hasText: "TP 2360" }).waitFor();
  assert.equal(await tp.inputValue(), "GOAL");

  // A post of another channel asks first; declined, the form stays as it is.
  await go("feed");
  page.once("dialog", (d) => d.dismiss());
  await page.locator("#feed-rows tr", { hasText: "Manual test" }).click();
  await page.getByRole("button", { name: "Open this channel's template with this post" }).click();
  await page.locator("#templates").waitFor({ state: "visible" });
  assert.equal(await select.inputValue(), String(GOLD));
  assert.equal(await tp.inputValue(), "GOAL");

  // Dropped on request: the other channel's template comes, and nothing was stored.
  page.once("dialog", (d) => d.accept());
  await select.selectOption("0");
  await wait_for(async () => (await tp.inputValue()) === "", 5000, "the other channel's template");
  assert.deepEqual((await reader.api("template?ch=" + GOLD)).body.template.labels, {});
});

test("feed rows without a post text are not read as empty posts", async (t) => {
  const { reader, page, go } = await open(t, { account: ACCOUNT, chats: CHATS, authorized: true });
  await reader.wait_for_status("online");
  await reader.api("channels", { channels: [{ id: GOLD, name: "Gold Signals VIP", enabled: true }] });
  const post = { "@type": "message", id: 3 * 2 ** 20, chat_id: GOLD, date: Math.floor(Date.now() / 1000), edit_date: 0, reply_to: null,
    content: { "@type": "messageText", text: { "@type": "formattedText", text: "SELL XAUUSD 2400 SL 2410 TP 2390" } } };
  await reader.telegram({ push: { "@type": "updateNewMessage", message: post } });
  await wait_for(async () => (await reader.api("feed")).body.rows.some((r) => r.kind === "OPEN"), 5000, "the signal");
  await reader.telegram({ push: { "@type": "updateDeleteMessages", chat_id: GOLD, message_ids: [post.id], is_permanent: true, from_cache: false } });
  await go("feed");
  const dialog = page.locator("#reading-dialog");
  const cases = [
    ["CATCHUP", "the reader's own report on its Telegram connection"],
    ["DELETE", "The post was deleted in the channel"],
  ];
  for (const [kind, words] of cases) {
    await page.locator("#feed-rows tr", { has: page.locator(".chip", { hasText: kind }) }).first().click();
    await dialog.getByText(words).waitFor();
    assert.doesNotMatch(await dialog.textContent(), /empty or media only/);
    assert.equal(await page.getByRole("button", { name: "Open this channel's template with this post" }).isVisible(), false, kind);
  }
  // A row with a text is read again, and can be opened in its template.
  await page.locator("#feed-rows tr", { has: page.locator(".chip", { hasText: "OPEN" }) }).click();
  await dialog.locator(".summary", { hasText: "SELL XAUUSD @ 2400" }).last().waitFor();
  assert.equal(await page.getByRole("button", { name: "Open this channel's template with this post" }).isVisible(), true);

  // After a restart the feed starts over, and the reading of the old run's row
  // goes with it; a failure of the time between is not left standing.
  assert.equal(await reader.stop(), 0);
  await page.locator("#banner", { hasText: "has stopped" }).waitFor({ timeout: 8000 });
  await go("test");
  await page.locator("#test").getByLabel("Message text").fill("BUY XAUUSD @ 2350 SL 2340 TP 2360");
  await page.getByRole("button", { name: "Send test message" }).click();
  await page.locator("#test-error", { hasText: "The reader does not answer" }).waitFor();
  const banner = await watch_texts(page, "#banner");
  await reader.start();
  // Not "is back" alone: the text while it is away ends in "as soon as it is back".
  await banner.until("The reader restarted and is back.");
  assert.equal(await page.locator("#test-error").textContent(), "");
  await wait_for(() => dialog.evaluate((node) => node.hidden), 5000, "the old run's reading to close");
});

test("an empty test message and an export the wrong way round are refused with a reason", async (t) => {
  const { reader, page, go, calls } = await open(t, { account: ACCOUNT, chats: CHATS, authorized: true });
  await reader.wait_for_status("online");
  await reader.api("channels", { channels: [{ id: GOLD, name: "Gold Signals VIP", enabled: true }] });
  await go("test");
  await page.locator("#test").getByLabel("Message text").fill("  \n ");
  await page.getByRole("button", { name: "Send test message" }).click();
  await page.locator("#test-error", { hasText: "Type or paste a message first" }).waitFor();
  assert.ok(!calls.includes("/api/test_signal"));
  assert.equal((await reader.api("state")).body.seq, 0, "nothing was journalled");

  // A Common folder that is not there is saved, with why no journal can be
  // written; test messages are read, and the page says they went nowhere.
  await go("settings");
  await page.locator("#settings").getByLabel(/MT5 Common folder/).fill(reader.dir + "/no-such-folder");
  const saved = await watch_texts(page, "#set-saved");
  await page.getByRole("button", { name: "Save settings" }).click();
  await saved.until("No journal can be written");
  assert.match(await page.locator("#set-common-now").textContent(), /no-such-folder .*does not exist/);
  await go("test");
  await page.locator("#test").getByLabel("Message text").fill("BUY XAUUSD @ 2350 SL 2340 TP 2360");
  await page.getByRole("button", { name: "Send test message" }).click();
  await page.getByText("1 event(s) read, none written to the journal: no MT5 Common folder is in use").waitFor();
  assert.match(await page.locator("#test-events .event").textContent(), /not in a journal/);

  await go("export");
  await page.locator("#export-channel option", { hasText: "Gold Signals VIP" }).waitFor({ state: "attached" });
  await page.locator("#export").getByLabel("From").fill("2026-03-10");
  await page.locator("#export").getByLabel(/^To/).fill("2026-03-01");
  await page.getByRole("button", { name: "Start export" }).click();
  await page.locator("#export-error", { hasText: "The end date lies before the start date" }).waitFor();
  assert.deepEqual((await reader.api("jobs")).body.jobs, []);
});
