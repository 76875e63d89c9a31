#include "threads/engine.h"

#include "recognise/normalize.h"
#include "recognise/parsed.h"
#include "recognise/parser.h"
#include "recognise/template.h"
#include "recognise/unicode.h"
#include "util/utf.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <ranges>
#include <set>
#include <span>

namespace ryx {
namespace {

using namespace std::string_view_literals;

// The Atoms the engine sets and tests on every message, made once: an Atom
// made from a text looks the text up.
const Atom& open_status() {
  static const Atom OPEN("open");
  return OPEN;
}
const Atom& closed_status() {
  static const Atom CLOSED("closed");
  return CLOSED;
}

// The Atom of a text of the readings' small vocabulary (message kinds,
// sides, order types, units), made once; any other text is looked up.
// The texts are compared as they stand in the program, side by side, not
// through the atoms, whose texts lie apart on the heap.
Atom vocabulary_atom(std::string_view text) {
  static constexpr std::string_view TEXTS[] = {"SIGNAL", "UPDATE", "FOLLOW", "INFO", "BUY", "SELL", "",
                                               "AUTO", "MARKET", "LIMIT", "STOP", "price", "pips", "points"};
  static const auto WORDS = [] {
    std::array<Atom, std::size(TEXTS)> words;
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = Atom(TEXTS[i]);
    return words;
  }();
  for (std::size_t i = 0; i < std::size(TEXTS); ++i) {
    if (TEXTS[i] == text) return WORDS[i];
  }
  return Atom(text);
}

constexpr std::size_t TEXT_LIMIT = 1500;  // code points of message text in an event
constexpr std::size_t KEEP_THREADS = 500;
constexpr std::size_t DUP_LOOKBACK = 50;  // newest thread keys examined for a duplicate

// Truncated towards zero. The hours come from the user's settings file, so a
// value that is not a number, or too large for a time, must not reach the
// cast (which would be undefined): nothing counts as no time, and anything
// beyond a thousand years as a thousand years.
std::int64_t whole_seconds(double secs) {
  constexpr double LIMIT = 1000.0 * 366 * 24 * 3600;
  if (std::isnan(secs)) return 0;
  return static_cast<std::int64_t>(std::clamp(secs, -LIMIT, LIMIT));
}

// "XAUUSD BUY #42: " in front of the summary of an event on a thread,
// written into `out` in place of what it held, with room for `more` bytes
// after it. Sized once and copied piece by piece: appends would each check
// for room.
void thread_prefix(std::string& out, const Thread& t, std::size_t more) {
  char mid[24];
  const auto [mid_end, ec] = std::to_chars(mid, mid + sizeof mid, t.mid);
  const std::string_view sym = t.sym.str();
  const std::string_view side = t.side.str();
  const std::string_view id(mid, static_cast<std::size_t>(mid_end - mid));
  const std::size_t size = sym.size() + side.size() + id.size() + 5;
  out.reserve(size + more);
  out.resize(size, ' ');
  char* at = out.data();
  auto put = [&](std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  put(sym);
  ++at;  // ' '
  put(side);
  put(" #");
  put(id);
  put(": ");
}

std::string on_thread(const Thread& t, std::string_view what) {
  std::string s;
  thread_prefix(s, t, what.size());
  s += what;
  return s;
}

// Room for an action's text after the prefix: the texts of the known
// actions are shorter.
constexpr std::size_t ACTION_TEXT_ROOM = 40;

// The signatures of a message's actions. Most messages ask for one or two
// actions, whose signatures fit in strings of no heap memory of their own.
using Signatures = InlineList<std::string, 4>;

// The earliest last activity at which a thread is still open at `now`,
// without the overflow of a plain subtraction at the ends of the range.
std::int64_t window_start(std::int64_t now, std::int64_t open_secs) {
  constexpr std::int64_t LOW = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t HIGH = std::numeric_limits<std::int64_t>::max();
  if (open_secs > 0 && now < LOW + open_secs) return LOW;
  if (open_secs < 0 && now > HIGH + open_secs) return HIGH;
  return now - open_secs;
}

// The last activity of a thread: what the open test measures from.
std::int64_t activity(const Thread& t) { return std::max(t.ts, t.last_ts); }

// The signatures of all of `actions`, in one allocation.
TextList signatures(const std::vector<Action>& actions) {
  Signatures sigs;
  for (const Action& a : actions) sigs.push_back(_sig(a));
  TextList list;
  list.append({sigs.data(), sigs.size()});
  return list;
}

TextList keys_of(const ThreadList& threads) {
  TextList keys;
  for (const Thread* t : threads) {
    KeyBuffer buf;
    keys.push_back(t->key.text(buf));
  }
  return keys;
}

// A list of one event, moved in: a braced list would copy it.
std::vector<Event> one(Event&& e) {
  std::vector<Event> events;
  events.push_back(std::move(e));
  return events;
}

void append(std::vector<Event>& to, std::vector<Event>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// One group of levels as a reading or a trade holds it: its numbers and its
// order or unit word. Equal as the fields are: numbers by value, in order.
struct GroupLevels {
  std::span<const double> values;
  std::string_view word;

  friend bool operator==(const GroupLevels& a, const GroupLevels& b) {
    return std::ranges::equal(a.values, b.values) && a.word == b.word;
  }
};

std::string_view word_of(const Atom& a) { return a.str(); }
std::string_view word_of(const std::string& s) { return s; }

template <typename Levels>  // a Thread or a Parsed
GroupLevels group_levels(const Levels& x, LevelGroup g) {
  switch (g) {
    case ENTRY_LEVELS: return {{x.entry.data(), x.entry.size()}, word_of(x.order)};
    case SL_LEVELS: return {{&x.sl, 1}, word_of(x.sl_unit)};
    case TP_LEVELS: break;
  }
  return {{x.tps.data(), x.tps.size()}, word_of(x.tp_unit)};
}

// A fingerprint of one group of levels, its numbers' bits and its word;
// never 0, which stands for none.
std::uint64_t fingerprint(const GroupLevels& levels) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  auto mix = [&h](const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
  };
  const std::size_t count = levels.values.size();
  mix(&count, sizeof count);
  for (const double v : levels.values) mix(&v, sizeof v);
  mix(levels.word.data(), levels.word.size());
  return h == 0 ? 1 : h;
}

// Levels an update message gives replace the thread's; the others are kept.
// Before a group first changes, the thread remembers what the signal's text
// gave for it.
void apply_update(Thread& t, const Parsed& p) {
  auto changing = [&t](LevelGroup g) {
    if (t.signal_read[g] == 0) t.signal_read[g] = fingerprint(group_levels(t, g));
  };
  if (p.sl != 0.0) {
    if (p.sl != t.sl || p.sl_unit != t.sl_unit) changing(SL_LEVELS);
    t.sl = p.sl;
    t.sl_unit = vocabulary_atom(p.sl_unit);
  }
  if (!p.tps.empty()) {
    if (p.tps != t.tps || p.tp_unit != t.tp_unit) changing(TP_LEVELS);
    t.tps = p.tps;
    t.tp_unit = vocabulary_atom(p.tp_unit);
  }
  if (!p.entry.empty()) {
    if (p.entry != t.entry) changing(ENTRY_LEVELS);
    t.entry = p.entry;
  }
}

// The event kind of an action kind, as ACTION_EVENTS pairs them. A kind it
// does not name is upper-cased into `other`.
std::string_view event_kind(std::string_view action, std::string& other) {
  for (const auto& [from, to] : ACTION_EVENTS) {
    if (from == action) return to;
  }
  other = uni::to_upper(action);
  return other;
}

}  // namespace

std::string _sig(const Action& action) {
  // to_chars with a precision writes what printf's "%.6g" (so "%g") writes.
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, action.index).ptr;
  *end++ = ':';
  const double v = action.value;
  if (v == std::trunc(v) && std::fabs(v) < 1e6 && !(v == 0.0 && std::signbit(v))) {
    // A whole number below a million, the usual value, is its digits in
    // "%g" too; written as an integer it skips the general conversion.
    end = std::to_chars(end, buf + sizeof buf, static_cast<std::int64_t>(v)).ptr;
  } else {
    end = std::to_chars(end, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
  }
  std::string sig;
  sig.reserve(action.kind.size() + 1 + static_cast<std::size_t>(end - buf));
  for (const char c : action.kind) sig += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  sig += ':';
  sig.append(buf, end);
  if (!action.symbol.empty()) {
    sig += ':';
    sig += action.symbol;
  }
  return sig;
}

Event _base(std::string_view kind, const Post& post, std::int64_t ets) {
  Event e;
  _base_into(e, kind, post, ets);
  return e;
}

void _base_into(Event& e, std::string_view kind, const Post& post, std::int64_t ets) {
  e.kind = kind;
  e.ch = post.ch;
  e.chn = post.chn;
  e.mid = post.mid;
  e.reply = post.reply;
  e.ts = post.ts;
  e.ets = ets;
  e.text = first_code_points(post.text, TEXT_LIMIT);
}

void _fill(Event& e, const Thread& t) {
  KeyBuffer key;
  e.sig = t.key.text(key);
  e.sym = t.sym;
  e.side = t.side;
  e.order = t.order;
  e.entry = t.entry;
  e.sl = t.sl;
  e.sl_unit = t.sl_unit;
  e.tps = t.tps;
  e.tp_unit = t.tp_unit;
  e.lot = t.lot;
  e.risk = t.risk;
}

namespace {

// _all_words for ASCII text, upper-cased byte by byte: ASCII upper-cases to
// ASCII, and a letter, digit or "_" beside a word is ASCII too.
bool ascii_all_words(std::string_view text) {
  static constexpr std::string_view WORDS[] = {"ALL", "EVERY", "EVERYTHING"};
  auto upper = [&](std::size_t i) {
    const char c = text[i];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  auto boundary = [&](std::size_t i) {
    if (i >= text.size()) return true;
    const char c = upper(i);
    return !(c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  };
  // Each word starts with a letter after a boundary: only those places are tried.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (upper(at) != 'A' && upper(at) != 'E') continue;
    if (at != 0 && !boundary(at - 1)) continue;
    for (const std::string_view word : WORDS) {
      if (at + word.size() > text.size()) continue;
      std::size_t i = 0;
      while (i < word.size() && upper(at + i) == word[i]) ++i;
      if (i == word.size() && boundary(at + word.size())) return true;
    }
  }
  return false;
}

}  // namespace

bool _all_words(std::string_view text) {
  if (is_ascii(text)) return ascii_all_words(text);
  static const std::u32string WORDS[] = {U"ALL", U"EVERY", U"EVERYTHING"};
  const std::u32string upper = uni::to_upper(utf8_to_u32(text));
  auto boundary = [&](std::size_t i) {
    if (i >= upper.size()) return true;
    char32_t c = upper[i];
    return !(c == U'_' || uni::is_letter(c) || uni::is_digit(c));
  };
  for (const auto& word : WORDS) {
    for (auto at = upper.find(word); at != std::u32string::npos; at = upper.find(word, at + 1)) {
      if ((at == 0 || boundary(at - 1)) && boundary(at + word.size())) return true;
    }
  }
  return false;
}

// Beside each channel's state the engine keeps where each thread stands in
// the channel's order, and the threads whose status is "open" sorted by
// their last activity. Choosing targets, looking for a duplicate and pruning
// then never look a thread up by the text of its key, and a follow-up looks
// only at threads active within the open window, however many the channel
// stores.
//
// Every change the engine makes to a thread's status, start or last
// activity is followed by update(); keys appended to the order by push(),
// and pruning goes through cut().
class ThreadEngine::Index {
 public:
  explicit Index(ChannelState& st) : st_(st) {
    for (const ThreadKey& key : st.order) {
      auto it = st.threads.find(key);
      Thread* t = it == st.threads.end() ? nullptr : &it->second;
      order_.push_back({t, t ? t->ts : 0});
      if (t) threads_[t].pos = order_.size() - 1;
    }
    for (auto& [t, place] : threads_) _enter(t, place);
  }

  // The state this index stands beside.
  [[nodiscard]] ChannelState& state() const { return st_; }

  // A key of the order: its thread, nullptr when it has none, and the
  // thread's start time when the key was appended. Looking for a duplicate
  // reads the start times here, so it touches no thread outside its window.
  // A thread's start is set only when the thread is made, and a thread made
  // again has its key appended again: an earlier key may hold an earlier
  // start, where the later key of the same thread is read first anyway.
  struct Key {
    Thread* t;
    std::int64_t start;
  };

  // The keys of the order, oldest first.
  [[nodiscard]] const std::deque<Key>& order() const { return order_; }

  // A key of `t` was appended to the order.
  void push(Thread* t) {
    order_.push_back({t, t->ts});
    Place& place = threads_[t];
    if (place.open) _leave(place);
    place.pos = first_ + order_.size() - 1;
    _enter(t, place);
  }

  // After a change of the thread's status or last activity.
  void update(Thread* t) {
    auto it = threads_.find(t);
    if (it == threads_.end()) return;
    if (it->second.open) _leave(it->second);
    _enter(t, it->second);
  }

  // Drops the first `n` keys of the order; returns the positions (0 = the
  // first key) of those whose thread has no later key, each thread once.
  // Their threads leave the index: the caller erases them.
  std::vector<std::size_t> cut(std::size_t n) {
    std::vector<std::size_t> gone;
    const std::uint64_t kept_from = first_ + n;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = threads_.find(order_[i].t);
      if (it == threads_.end() || it->second.pos >= kept_from) continue;
      if (it->second.open) _leave(it->second);
      threads_.erase(it);
      gone.push_back(i);
    }
    order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(n));
    first_ = kept_from;
    return gone;
  }

  // An open thread by its last activity and the position of its last key,
  // which names it: order_ holds the thread there. With its symbol and
  // side, so that choosing among the active threads reads these entries,
  // side by side, and only the chosen threads themselves. Four words, so
  // that a deque block holds a power of two of them.
  struct Live {
    std::int64_t since;
    std::uint64_t pos;
    Atom sym;
    Atom side;
    bool operator<(const Live& o) const { return since != o.since ? since < o.since : pos < o.pos; }
  };

  // The thread whose last key stands at `pos`.
  [[nodiscard]] Thread* thread_at(std::uint64_t pos) const { return order_[pos - first_].t; }

  // Calls `visit(entry)` for each thread with status "open" whose last
  // activity is at `since` or later, in no particular order: for a search
  // that wants the newest match only.
  template <class Visit>
  void each_active_since(std::int64_t since, Visit&& visit) const {
    for (auto at = open_.end(); at != open_.begin() && std::prev(at)->since >= since;) {
      --at;
      visit(*at);
    }
  }

  // The threads with status "open" whose last activity is at `since` or
  // later, newest key first. The list is the index's own, kept so that it is
  // not made per message: valid until the next call.
  [[nodiscard]] const std::vector<Live>& active_since(std::int64_t since) const {
    // The active threads are the newest few at the end: walked back to
    // from there, they cost their number of steps, whatever the channel holds.
    auto from = open_.end();
    while (from != open_.begin() && std::prev(from)->since >= since) --from;
    live_.assign(from, open_.end());
    std::sort(live_.begin(), live_.end(), [](const Live& a, const Live& b) { return a.pos > b.pos; });
    return live_;
  }

 private:
  struct Place {
    std::uint64_t pos = 0;  // of the thread's last key in the order
    bool open = false;      // in open_, under `since`
    std::int64_t since = 0;
  };

  void _enter(Thread* t, Place& place) {
    if (t->status != open_status()) return;
    place.open = true;
    place.since = activity(*t);
    const Live live{place.since, place.pos, t->sym, t->side};
    open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(_place(live, true)), live);
  }
  void _leave(Place& place) {
    const Live key{place.since, place.pos, {}, {}};
    auto it = open_.begin() + static_cast<std::ptrdiff_t>(_place(key, false));
    if (it != open_.end() && it->since == place.since && it->pos == place.pos) open_.erase(it);
    place.open = false;
  }
  // Where `key` goes in open_: before the first entry not below it, or with
  // `after`, before the first entry above it. The entries a message moves
  // are nearly always the newest, at the end, and pruning takes the oldest,
  // at the front: the search steps in from the nearer end by doubling
  // strides, so it reads a few neighbouring entries where a binary search
  // over the whole would jump across the deque.
  [[nodiscard]] std::size_t _place(const Live& key, bool after) const {
    auto before_key = [&](const Live& l) { return after ? !(key < l) : l < key; };
    const std::size_t n = open_.size();
    if (n == 0) return 0;
    const std::size_t mid = n / 2;
    // The answer lies in [lo, hi].
    std::size_t lo = 0;
    std::size_t hi = n;
    if (before_key(open_[mid])) {
      lo = mid + 1;
      for (std::size_t step = 1; step <= n - lo; step *= 2) {
        const std::size_t i = n - step;
        if (before_key(open_[i])) {
          lo = i + 1;
          break;
        }
        hi = i;
      }
    } else {
      hi = mid;
      for (std::size_t i = 0; i < mid; i = 2 * i + 1) {
        if (!before_key(open_[i])) {
          hi = i;
          break;
        }
        lo = i + 1;
      }
    }
    const auto first = open_.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = open_.begin() + static_cast<std::ptrdiff_t>(hi);
    return lo + static_cast<std::size_t>(std::partition_point(first, last, before_key) - first);
  }

  ChannelState& st_;
  std::uint64_t first_ = 0;  // position of order_[0]; keys cut from the front move it on
  std::deque<Key> order_;  // cut at the front, so not a vector
  std::unordered_map<Thread*, Place> threads_;  // the threads that have a key in the order
  // By activity; pruning takes the oldest out, so inserts and erases move
  // the shorter side.
  std::deque<Live> open_;
  // active_since's sorting room, kept so that it is not made per message.
  mutable std::vector<Live> live_;
};

struct ThreadEngine::Channel {
  ChannelState& st;
  Index& index;
};

// The message, the edit time its events carry (0 for a new message), how it
// reads and its record in the channel's state.
struct ThreadEngine::Incoming {
  const Post& post;
  std::int64_t ets;
  ChannelState& st;
  Index& index;
  const Parsed& p;
  MsgInfo& info;
  const Template& tpl;

  // The time the message acts at: its edit time, for a new one its post time.
  [[nodiscard]] std::int64_t now() const { return ets != 0 ? ets : post.ts; }
  [[nodiscard]] Event event(std::string_view kind) const { return _base(kind, post, ets); }
  // A new event of `kind` at the end of `events`, made in place.
  Event& add(std::vector<Event>& events, std::string_view kind) const {
    Event& e = events.emplace_back();
    _base_into(e, kind, post, ets);
    return e;
  }
  // A note about a message that is not acted on, with its reading.
  [[nodiscard]] Event note(std::string_view why) const {
    std::vector<Event> events;
    return std::move(add_note(events, why));
  }
  Event& add_note(std::vector<Event>& events, std::string_view why) const {
    Event& e = add(events, EV_INFO);
    e.summary = p.summary();
    e.note = why;
    return e;
  }
  // The same note without the reply id: an edit that is not acted on.
  [[nodiscard]] Event ignored(std::string_view why) const {
    Event e = note(why);
    e.reply = 0;
    return e;
  }
};

ThreadEngine::ThreadEngine(TemplateLookup template_for, double open_hours,
                           std::int64_t dup_window, std::size_t keep_msgs)
    : template_for_(std::move(template_for)),
      empty_template_(std::make_shared<const Template>()),
      open_secs_(whole_seconds(open_hours * 3600.0)),
      dup_window_(dup_window),
      keep_msgs_(keep_msgs) {}

ThreadEngine::~ThreadEngine() = default;

ThreadEngine::Channel ThreadEngine::_ch(std::int64_t ch) {
  // The index holds its channel's state: one hash look-up, not also a walk
  // down the channels' tree.
  auto& index = indexes_[ch];
  if (!index) index = std::make_unique<Index>(channels_[ch]);
  return {index->state(), *index};
}

void ThreadEngine::replace_state(ChannelStates channels) {
  channels_ = std::move(channels);
  indexes_.clear();
  for (auto& [ch, st] : channels_) indexes_[ch] = std::make_unique<Index>(st);
}

std::shared_ptr<const Template> ThreadEngine::_template(std::int64_t ch) const {
  if (template_for_) {
    if (auto tpl = template_for_(ch)) return tpl;
  }
  return empty_template_;
}

bool ThreadEngine::has_message(std::int64_t ch, std::int64_t mid) const {
  auto it = channels_.find(ch);
  return it != channels_.end() && it->second.msgs.contains(mid);
}

std::string ThreadEngine::signal_reading(std::int64_t ch, std::int64_t mid) const {
  const auto c = channels_.find(ch);
  if (c == channels_.end()) return {};
  const auto m = c->second.msgs.find(mid);
  if (m == c->second.msgs.end() || m->second.kind != "SIGNAL"sv) return {};
  const auto t = c->second.threads.find(ThreadKey(ch, mid));
  if (t == c->second.threads.end()) return {};
  const Thread& th = t->second;
  Parsed p;
  p.kind = "SIGNAL";
  p.symbol = th.sym;
  p.side = th.side;
  p.order = th.order;
  p.entry = th.entry;
  p.sl = th.sl;
  p.sl_unit = th.sl_unit;
  p.tps = th.tps;
  p.tp_unit = th.tp_unit;
  p.lot = th.lot;
  p.risk = th.risk;
  return p.summary();
}

std::string ThreadEngine::to_json() const { return state_to_json(channels_); }

void ThreadEngine::load_json(std::string_view text) {
  auto loaded = state_from_json(text);
  replace_state(loaded ? std::move(*loaded) : ChannelStates{});
}

void ThreadEngine::_prune(Channel& c) const {
  ChannelState& st = c.st;
  while (st.msgs.size() > keep_msgs_) st.msgs.erase(st.msgs.begin());
  if (st.order.size() > KEEP_THREADS) {
    // A key may stand in `order` more than once (a signal read again); a
    // thread stays as long as any of the last 500 keys names it.
    const std::size_t n = st.order.size() - KEEP_THREADS;
    for (const std::size_t i : c.index.cut(n)) {
      if (auto it = st.threads.find(st.order[i]); it != st.threads.end()) st.threads.erase(it);
    }
    st.order.erase(st.order.begin(), st.order.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

std::vector<Event> ThreadEngine::on_message(const Post& post) {
  Channel c = _ch(post.ch);
  auto tpl = _template(post.ch);
  Parsed p = parse(post.text, *tpl);
  MsgInfo& info = c.st.msgs[post.mid];
  info = MsgInfo();
  info.kind = vocabulary_atom(p.kind);
  info.ts = post.ts;
  Incoming in{.post = post, .ets = 0, .st = c.st, .index = c.index, .p = p, .info = info, .tpl = *tpl};
  auto events = _handle(in);
  _prune(c);
  return events;
}

namespace {

// True when some action is for another instrument than the reading's.
bool names_other_instruments(const std::vector<Action>& actions) {
  return std::any_of(actions.begin(), actions.end(), [](const Action& a) { return !a.symbol.empty(); });
}

}  // namespace

std::vector<Event> ThreadEngine::_handle(Incoming& in) {
  const std::int64_t now = in.now();
  const Parsed& p = in.p;
  MsgInfo& info = in.info;
  auto note = [&](std::string_view why) {
    std::vector<Event> events;
    in.add_note(events, why);
    return events;
  };

  if (p.kind == "SIGNAL"sv) {
    HashText hash = content_hash(in.post.text);
    if (const Thread* dup = _duplicate(in.index, p, hash, now)) {
      return note("duplicate of message #" + std::to_string(dup->mid));
    }
    Thread& t = _new_thread(in, now, std::move(hash));
    info.thread = t.key;
    info.acts = signatures(p.actions);
    std::vector<Event> events;
    Event& e = in.add(events, EV_OPEN);
    _fill(e, t);
    e.summary = p.summary();
    e.note = p.reason;
    return events;
  }

  if (p.kind == "UPDATE"sv) {
    auto targets = _targets(in);
    if (targets.empty()) return note(_no_target_note(in, "SL/TP values but no open signal to apply them to"));
    std::vector<Event> events;
    events.reserve(targets.size());
    const std::string what = p.summary();
    for (Thread* t : targets) {
      apply_update(*t, p);
      t->last_ts = std::max(t->last_ts, now);
      in.index.update(t);
      Event& e = in.add(events, EV_MODIFY);
      _fill(e, *t);
      e.summary = on_thread(*t, what);
    }
    info.thread = targets.front()->key;
    info.targets = keys_of(targets);
    return events;
  }

  if (p.kind == "FOLLOW"sv) {
    if (names_other_instruments(p.actions)) return _follow_each(in, {});
    auto targets = _targets(in);
    if (targets.empty()) {
      info.acts = signatures(p.actions);
      return note(_no_target_note(in, "follow-up but no open signal in this channel"));
    }
    info.thread = targets.front()->key;
    info.targets = keys_of(targets);
    return _apply_actions(in, p.actions, targets);
  }

  return note(p.reason);
}

Thread& ThreadEngine::_new_thread(const Incoming& in, std::int64_t start, HashText hash) {
  const Parsed& p = in.p;
  Thread t{
      .key = ThreadKey(in.post.ch, in.post.mid),
      .mid = in.post.mid,
      .ts = start,
      .sym = p.symbol,
      .side = vocabulary_atom(p.side),
      .order = vocabulary_atom(p.order),
      .entry = p.entry,
      .sl = p.sl,
      .sl_unit = vocabulary_atom(p.sl_unit),
      .tps = p.tps,
      .tp_unit = vocabulary_atom(p.tp_unit),
      .lot = p.lot,
      .risk = p.risk,
      .status = open_status(),
      .last_ts = start,
      .hits = {},
      .hash = std::move(hash),
  };
  in.st.order.push_back(t.key);
  // Emplaced, not made by operator[]: a default Thread looks up the texts
  // of its default Atoms. The key is copied into the node before t moves.
  auto [place, fresh] = in.st.threads.try_emplace(t.key, std::move(t));
  if (!fresh) place->second = std::move(t);
  Thread& stored = place->second;
  in.index.push(&stored);
  return stored;
}

const Thread* ThreadEngine::_duplicate(const Index& index, const Parsed& p,
                                       std::string_view hash, std::int64_t now) const {
  const bool has_levels = p.sl != 0.0 || !p.tps.empty();
  const auto& order = index.order();
  const std::size_t n = std::min(order.size(), DUP_LOOKBACK);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [found, start] = order[order.size() - 1 - i];
    if (!found || now < start || now - start > dup_window_) continue;
    const Thread& t = *found;
    if (t.hash == hash) return &t;
    if (has_levels && t.sym == p.symbol && t.side == p.side && t.entry == p.entry &&
        t.sl == p.sl && t.tps == p.tps) {
      return &t;
    }
  }
  return nullptr;
}

std::optional<Thread*> ThreadEngine::_reply_link(const Incoming& in) const {
  const std::int64_t reply = in.post.reply;
  if (reply == 0) return std::nullopt;
  ChannelState& st = in.st;
  ThreadKey key;
  if (auto m = st.msgs.find(reply); m != st.msgs.end()) {
    // A message that acted on no trade (commentary, a duplicate) names none.
    if (m->second.thread.empty()) return std::nullopt;
    key = m->second.thread;
  } else {
    // Records go before their threads (4,000 against 500): a signal whose
    // record was pruned still names the thread it started.
    key = ThreadKey(in.post.ch, reply);
    if (!st.threads.contains(key)) return std::nullopt;
  }
  auto t = st.threads.find(key);
  return t != st.threads.end() ? &t->second : nullptr;
}

std::string_view ThreadEngine::_no_target_note(const Incoming& in, std::string_view otherwise) const {
  return _reply_link(in) ? "replies to a trade no longer kept"sv : otherwise;
}

ThreadList ThreadEngine::_targets(const Incoming& in) const {
  const Parsed& p = in.p;
  if (const auto linked = _reply_link(in)) {
    // A reply names its trade: when that trade is no longer kept, another
    // open one is not what the channel meant.
    if (*linked) return {*linked};
    return {};
  }

  return _open_targets(in, p.symbol, p.side);
}

ThreadList ThreadEngine::_open_targets(const Incoming& in, std::string_view symbol, std::string_view side) const {
  const std::int64_t now = in.now();
  const Parsed& p = in.p;
  // The open threads, newest first, of the named symbol (all of them when no
  // symbol is named); when a side is named and one of them has it, only those.
  const bool many = p.kind != "UPDATE"sv && (in.tpl.unlinked == "all"sv || _all_words(p.text));
  const bool by_side = !symbol.empty() && !side.empty();
  const std::int64_t since = window_start(now, open_secs_);
  // A thread is open while its status is "open" and its last activity is at
  // most open_secs before now. An entry's activity is its thread's, and only
  // threads whose status is "open" have one: this is the open test on the entry.
  auto wanted = [&](const Index::Live& l) {
    return (symbol.empty() || l.sym == symbol) && now - l.since <= open_secs_;
  };
  if (!many) {
    // One target: the newest open thread of the named side, else the newest
    // of any side. Only the newest is wanted, so the threads are not sorted.
    const Index::Live* newest = nullptr;
    const Index::Live* newest_of_side = nullptr;
    in.index.each_active_since(since, [&](const Index::Live& l) {
      if (!wanted(l)) return;
      if (!newest || l.pos > newest->pos) newest = &l;
      if (by_side && l.side == side && (!newest_of_side || l.pos > newest_of_side->pos)) newest_of_side = &l;
    });
    if (const Index::Live* l = newest_of_side ? newest_of_side : newest) return {in.index.thread_at(l->pos)};
    return {};
  }
  ThreadList open;
  Thread* first_of_side = nullptr;
  for (const Index::Live& l : in.index.active_since(since)) {
    if (!wanted(l)) continue;
    Thread* t = in.index.thread_at(l.pos);
    open.push_back(t);
    if (by_side && l.side == side && !first_of_side) first_of_side = t;
  }
  if (many && first_of_side) {
    open.erase_if([&](const Thread* t) { return t->side != side; });
  }
  return open;
}

std::vector<Event> ThreadEngine::_follow_each(Incoming& in, const ThreadList& stored) {
  const Parsed& p = in.p;
  MsgInfo& info = in.info;
  auto instrument = [&](const Action& a) -> const std::string& { return a.symbol.empty() ? p.symbol : a.symbol; };
  std::vector<std::string_view> instruments;
  for (const Action& a : p.actions) {
    if (std::find(instruments.begin(), instruments.end(), instrument(a)) == instruments.end()) {
      instruments.push_back(instrument(a));
    }
  }
  // A reply names the trade of its own instrument only; when that trade is
  // no longer kept, the actions for the reading's symbol act on none.
  const std::optional<Thread*> linked = _reply_link(in);
  std::vector<Event> events;
  ThreadList all;
  for (const std::string_view of : instruments) {
    std::vector<Action> actions;
    for (const Action& a : p.actions) {
      if (instrument(a) == of) actions.push_back(a);
    }
    ThreadList targets;
    for (Thread* t : stored) {
      if (t->sym == of) targets.push_back(t);
    }
    if (targets.empty() && linked && *linked && (*linked)->sym == of) targets.push_back(*linked);
    const bool lost_link = linked && !*linked && of == p.symbol;
    if (targets.empty() && !lost_link) {
      targets = _open_targets(in, of, of == p.symbol ? std::string_view(p.side) : std::string_view());
    }
    if (targets.empty()) {
      for (const Action& a : actions) {
        const std::string sig = _sig(a);
        info.acts.append({&sig, 1});
      }
      const std::string name(of);
      in.add_note(events, lost_link   ? std::string("replies to a trade no longer kept")
                          : of.empty() ? std::string("follow-up but no open signal in this channel")
                                       : "follow-up for " + name + " but no open " + name + " signal in this channel");
      continue;
    }
    for (Thread* t : targets) {
      if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
    }
    append(events, _apply_actions(in, actions, targets));
  }
  if (!all.empty()) {
    info.thread = all.front()->key;
    info.targets = keys_of(all);
  }
  return events;
}

// The threads of `keys` that still exist, each once, in key order.
ThreadList ThreadEngine::_existing(const Incoming& in, const TextList& keys) const {
  ThreadList out;
  for (auto key = keys.begin(); key != keys.end(); ++key) {
    auto it = in.st.threads.find(ThreadKey(key.view()));
    if (it != in.st.threads.end() && std::find(out.begin(), out.end(), &it->second) == out.end()) {
      out.push_back(&it->second);
    }
  }
  return out;
}

std::vector<Event> ThreadEngine::_apply_actions(Incoming& in, const std::vector<Action>& actions,
                                                const ThreadList& targets) {
  std::vector<Event> events;
  events.reserve(actions.size() * targets.size());
  MsgInfo& info = in.info;
  const std::int64_t when = in.now();
  // The signatures go to the record after the loop, all at once; the
  // record and those of this message seen so far both count as emitted.
  Signatures fresh;
  for (const Action& a : actions) {
    const std::string sig = _sig(a);
    if (info.acts.contains(sig) || std::find(fresh.begin(), fresh.end(), sig) != fresh.end()) continue;
    fresh.push_back(sig);
    std::string other_kind;
    const std::string_view kind = event_kind(a.kind, other_kind);
    const bool tp_hit = kind == "TPHIT"sv;
    const bool closing = std::find(std::begin(CLOSING_KINDS), std::end(CLOSING_KINDS), kind) != std::end(CLOSING_KINDS);
    for (Thread* t : targets) {
      Event& e = in.add(events, kind);
      _fill(e, *t);
      e.value = a.value;
      e.index = a.index;
      thread_prefix(e.summary, *t, ACTION_TEXT_ROOM);
      append_action_text(e.summary, a);

      t->last_ts = std::max(t->last_ts, when);
      const bool tp_closes =
          tp_hit && (a.index == 99 || (!t->tps.empty() && a.index >= static_cast<int>(t->tps.size())));
      if (closing || tp_closes) t->status = closed_status();
      if (tp_hit && a.index != 0 &&
          std::find(t->hits.begin(), t->hits.end(), a.index) == t->hits.end()) {
        t->hits.push_back(a.index);
      }
      in.index.update(t);
    }
  }
  info.acts.append({fresh.data(), fresh.size()});
  return events;
}

// ---- edits and deletions ----

std::vector<Event> ThreadEngine::on_edit(const Post& post) {
  Channel c = _ch(post.ch);
  ChannelState& st = c.st;
  auto tpl = _template(post.ch);
  Parsed p = parse(post.text, *tpl);

  auto stored = st.msgs.find(post.mid);
  if (stored == st.msgs.end()) {
    if (auto own = st.threads.find(ThreadKey(post.ch, post.mid)); own != st.threads.end()) {
      // Records are pruned sooner than threads (4,000 against 500): the
      // message is the signal of a kept trade, and read as new it would open
      // that trade a second time. Its record is made again.
      MsgInfo& info = st.msgs[post.mid];
      info = MsgInfo();
      info.kind = vocabulary_atom("SIGNAL");
      info.thread = own->second.key;
      info.ts = post.ts;
      Incoming in{.post = post, .ets = post.ets, .st = st, .index = c.index, .p = p, .info = info, .tpl = *tpl};
      return _edit_signal(in, own->second);
    }
    MsgInfo& info = st.msgs[post.mid];
    info = MsgInfo();
    info.kind = vocabulary_atom(p.kind);
    info.ts = post.ts;
    Incoming in{.post = post, .ets = post.ets, .st = st, .index = c.index, .p = p, .info = info, .tpl = *tpl};
    return _handle(in);
  }
  MsgInfo& info = stored->second;
  Incoming in{.post = post, .ets = post.ets, .st = st, .index = c.index, .p = p, .info = info, .tpl = *tpl};
  const std::string_view was = info.kind.str();

  if (was == "SIGNAL"sv) {
    auto own = st.threads.find(ThreadKey(post.ch, post.mid));
    if (own != st.threads.end()) return _edit_signal(in, own->second);
  }
  if (was == "FOLLOW"sv || (p.kind == "FOLLOW"sv && (was == "INFO"sv || was == "UPDATE"sv))) {
    return _edit_follow(in);
  }
  if (was == "UPDATE"sv && p.kind == "UPDATE"sv && !_existing(in, info.targets).empty()) {
    return _handle_update_targets(in);
  }
  if ((was == "INFO"sv || was == "UPDATE"sv) && p.kind == "SIGNAL"sv) {
    info.kind = vocabulary_atom("SIGNAL");
    return _handle(in);
  }
  if (was == "INFO"sv && p.kind == "UPDATE"sv) {
    info.kind = vocabulary_atom("UPDATE");
    return _handle(in);
  }
  return one(in.ignored(p.reason.empty() ? "edit ignored" : p.reason));
}

namespace {

// The groups of levels an edit of a signal changes: judged against what the
// signal's text gave before, so that a level a later update set is not
// taken back by an edit that leaves that level as it was (a hit mark added
// to the post, a word corrected).
std::bitset<3> edited_levels(const Thread& t, const Parsed& p) {
  std::bitset<3> edited;
  for (const LevelGroup g : {ENTRY_LEVELS, SL_LEVELS, TP_LEVELS}) {
    const GroupLevels read = group_levels(p, g);
    const std::uint64_t before = t.signal_read[g];
    edited[g] = before != 0 ? fingerprint(read) != before : read != group_levels(t, g);
  }
  return edited;
}

}  // namespace

std::vector<Event> ThreadEngine::_edit_signal(Incoming& in, Thread& t) {
  const Parsed& p = in.p;
  if (p.kind == "FOLLOW"sv) {
    // Actions for other instruments are not this trade's.
    std::vector<Action> own;
    for (const Action& a : p.actions) {
      if (a.symbol.empty() || a.symbol == t.sym) own.push_back(a);
    }
    auto events = _apply_actions(in, own, {&t});
    if (events.empty()) events.push_back(in.ignored("edit repeats an action already applied"));
    return events;
  }
  if (p.kind != "SIGNAL"sv) return one(in.ignored("signal edited into something unreadable; trade kept"));

  std::vector<Event> events;
  if (p.symbol != t.sym || p.side != t.side) {
    t.sym = p.symbol;
    t.side = p.side;
    t.order = p.order;
    t.entry = p.entry;
    t.sl = p.sl;
    t.sl_unit = p.sl_unit;
    t.tps = p.tps;
    t.tp_unit = p.tp_unit;
    t.lot = p.lot;
    t.risk = p.risk;
    t.status = open_status();
    t.signal_read = {};
    Event e = in.event(EV_REOPEN);
    _fill(e, t);
    e.summary = "edited: " + p.summary();
    e.note = "symbol or side changed by an edit";
    events.push_back(std::move(e));
  } else if (const std::bitset<3> edited = edited_levels(t, p); edited.any()) {
    if (edited[ENTRY_LEVELS]) {
      // A channel that drops its entry price in an edit still means the
      // pending order it posted first, at the price it gave: a pending
      // order without one could not be placed.
      const bool keeps_order = p.order == "MARKET"sv && t.order != "AUTO"sv;
      const bool pending = t.order == "LIMIT"sv || t.order == "STOP"sv;
      if (!(keeps_order && pending && p.entry.empty())) t.entry = p.entry;
      if (!keeps_order) t.order = p.order;
    }
    if (edited[SL_LEVELS]) {
      t.sl = p.sl;
      t.sl_unit = p.sl_unit;
    }
    if (edited[TP_LEVELS]) {
      t.tps = p.tps;
      t.tp_unit = p.tp_unit;
    }
    // An edited group holds the text's levels again.
    for (std::size_t g = 0; g < t.signal_read.size(); ++g) {
      if (edited[g]) t.signal_read[g] = 0;
    }
    if (p.lot != 0.0) t.lot = p.lot;
    if (p.risk != 0.0) t.risk = p.risk;
    Event e = in.event(EV_MODIFY);
    _fill(e, t);
    e.summary = "edited: " + p.summary();
    events.push_back(std::move(e));
  }
  t.last_ts = std::max(t.last_ts, in.ets);
  in.index.update(&t);

  // Management words inside a signal's own text: only reports and plain
  // instructions count; level moves belong to the signal's levels. A hit
  // mark on a target the trade already has reported hit (by a reply, or
  // before the record of this message was pruned) repeats that report.
  static const std::set<std::string, std::less<>> SIGNAL_ACTIONS = {
      "tphit", "slhit", "be", "close", "cancel", "partial"};
  std::vector<Action> actions;
  for (const auto& a : p.actions) {
    if (!SIGNAL_ACTIONS.contains(a.kind)) continue;
    if (a.kind == "tphit" && std::find(t.hits.begin(), t.hits.end(), a.index) != t.hits.end()) continue;
    actions.push_back(a);
  }
  append(events, _apply_actions(in, actions, {&t}));

  if (events.empty()) events.push_back(in.note("edit without trading changes"));
  return events;
}

std::vector<Event> ThreadEngine::_edit_follow(Incoming& in) {
  const Parsed& p = in.p;
  MsgInfo& info = in.info;
  auto targets = _existing(in, info.targets);
  if (targets.empty()) targets = _targets(in);
  if (p.kind != "FOLLOW"sv) return one(in.ignored("edited follow-up no longer has an action"));
  info.kind = vocabulary_atom("FOLLOW");
  if (names_other_instruments(p.actions)) {
    auto events = _follow_each(in, _existing(in, info.targets));
    if (events.empty()) events.push_back(in.ignored("edit repeats an action already applied"));
    return events;
  }
  if (targets.empty()) return one(in.ignored(_no_target_note(in, "follow-up but no open signal in this channel")));
  info.targets = keys_of(targets);
  info.thread = targets.front()->key;
  auto events = _apply_actions(in, p.actions, targets);
  if (events.empty()) events.push_back(in.ignored("edit repeats an action already applied"));
  return events;
}

std::vector<Event> ThreadEngine::_handle_update_targets(const Incoming& in) {
  std::vector<Event> events;
  const std::string what = in.p.summary();
  for (Thread* t : _existing(in, in.info.targets)) {
    apply_update(*t, in.p);
    Event e = in.event(EV_MODIFY);
    _fill(e, *t);
    e.summary = on_thread(*t, what);
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<Event> ThreadEngine::on_delete(std::int64_t ch, std::string_view chn,
                                           const std::vector<std::int64_t>& mids,
                                           std::int64_t ts) {
  ChannelState& st = _ch(ch).st;
  std::vector<Event> events;
  for (std::int64_t mid : mids) {
    // A signal whose record was pruned still has its trade deleted.
    auto m = st.msgs.find(mid);
    if (m != st.msgs.end() && m->second.kind != "SIGNAL"sv) continue;
    auto t = st.threads.find(ThreadKey(ch, mid));
    if (t == st.threads.end()) continue;
    // Carries the thread's start time as its post time, the time the
    // deletion was seen as its edit time, and no text.
    const Post gone{.ch = ch, .chn = std::string(chn), .mid = mid, .ts = t->second.ts};
    Event e = _base(EV_DELETE, gone, ts);
    _fill(e, t->second);
    e.summary = on_thread(t->second, "signal message deleted");
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace ryx
