// The reader's JSON API. The access token reaches the page once, in a meta
// element of index.html; it is read here, the element removed, and the token
// then lives only in this module: it is sent in the x-ryx-token header of
// every call and never put into a URL, the console or the browser's storage.
const meta = document.querySelector('meta[name="ryx-token"]');
const TOKEN = meta ? meta.content : "";
if (meta) meta.remove();
// The locked page opens "/?t=<token>": keep the token out of the address bar and the history.
if (location.search) history.replaceState(null, "", location.pathname + location.hash);

export const NOT_ANSWERING = "The reader does not answer. Is it still running?";

// An API failure carrying the text the reader gave for the user.
export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// Calls /api/<name>. With a body the call is a POST of JSON; without one a GET.
// Resolves to the answer's JSON; rejects with an ApiError whose message is the
// answer's `error` text, or a text about the reader not answering.
export async function api(name, body, { query = "", raw = false } = {}) {
  const init = { headers: { "x-ryx-token": TOKEN }, cache: "no-store" };
  if (body !== undefined) {
    init.method = "POST";
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let answer;
  try {
    answer = await fetch("/api/" + name + query, init);
  } catch {
    throw new ApiError(NOT_ANSWERING, 0);
  }
  if (raw && answer.ok) return answer;
  let data = null;
  try {
    data = await answer.json();
  } catch {
    data = null;
  }
  if (!answer.ok) {
    const text = data && typeof data.error === "string" ? data.error : "The reader answered " + answer.status + ".";
    throw new ApiError(text, answer.status);
  }
  return data;
}
