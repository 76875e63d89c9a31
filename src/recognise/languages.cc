#include "recognise/languages.h"

#include "recognise/regex.h"
#include "recognise/unicode.h"
#include "util/utf.h"

#include <algorithm>
#include <bitset>

namespace ryx::lang {
namespace {

// Side words. Spellings that are English words too are left out (the
// Turkish AL and SAT, the Vietnamese BAN without its accent). The rows of a
// word the English list holds already (ACHAT, COMPRA) only say which
// language it belongs to.
constexpr SideWord SIDES[] = {
    {"ru", "ПОКУПКА", true}, {"ru", "КУПИТЬ", true}, {"ru", "ПОКУПАЕМ", true}, {"ru", "ЛОНГ", true},
    {"ru", "ПРОДАЖА", false}, {"ru", "ПРОДАТЬ", false}, {"ru", "ПРОДАЕМ", false}, {"ru", "ПРОДАЁМ", false},
    {"ru", "ШОРТ", false},

    {"uk", "КУПІВЛЯ", true}, {"uk", "КУПИТИ", true}, {"uk", "КУПУЄМО", true}, {"uk", "ЛОНГ", true},
    {"uk", "ПРОДАЖ", false}, {"uk", "ПРОДАТИ", false}, {"uk", "ПРОДАЄМО", false}, {"uk", "ШОРТ", false},

    {"ar", "شراء", true}, {"ar", "بيع", false},

    // Persian, also written with the Arabic yeh
    {"fa", "خرید", true}, {"fa", "خريد", true}, {"fa", "فروش", false},

    {"tr", "ALIŞ", true}, {"tr", "SATIŞ", false},

    {"es", "COMPRA", true}, {"es", "COMPRAR", true}, {"es", "VENTA", false},

    {"pt", "COMPRA", true}, {"pt", "COMPRAR", true}, {"pt", "VENDA", false},

    {"fr", "ACHAT", true}, {"fr", "ACHETER", true}, {"fr", "VENTE", false}, {"fr", "VENDRE", false},

    {"de", "KAUF", true}, {"de", "KAUFEN", true}, {"de", "VERKAUF", false}, {"de", "VERKAUFEN", false},

    {"it", "ACQUISTO", true}, {"it", "ACQUISTA", true}, {"it", "COMPRARE", true},
    {"it", "VENDITA", false}, {"it", "VENDI", false}, {"it", "VENDERE", false},

    // Indonesian and Malay
    {"id", "BELI", true}, {"id", "JUAL", false},

    {"vi", "MUA", true}, {"vi", "BÁN", false},

    {"hi", "खरीदें", true}, {"hi", "खरीदो", true}, {"hi", "खरीद", true},
    {"hi", "बेचें", false}, {"hi", "बेचो", false}, {"hi", "बेच", false}, {"hi", "बिक्री", false},
};

constexpr LabelWord LABELS[] = {
    {"ru", "sl", "СТОП ЛОСС"}, {"ru", "sl", "СТОП"}, {"ru", "sl", "СЛ"},
    {"ru", "tp", "ТЕЙК ПРОФИТ"}, {"ru", "tp", "ТЕЙК"}, {"ru", "tp", "ТП"}, {"ru", "tp", "ЦЕЛЬ"}, {"ru", "tp", "ЦЕЛИ"},
    {"ru", "entry", "ТОЧКА ВХОДА"}, {"ru", "entry", "ЦЕНА ВХОДА"}, {"ru", "entry", "ВХОД"},

    // Ukrainian: the stop and take words are the Russian ones
    {"uk", "tp", "ЦІЛЬ"}, {"uk", "tp", "ЦІЛІ"},
    {"uk", "entry", "ТОЧКА ВХОДУ"}, {"uk", "entry", "ЦІНА ВХОДУ"}, {"uk", "entry", "ВХІД"},

    {"ar", "sl", "وقف الخسارة"}, {"ar", "sl", "وقف خسارة"}, {"ar", "sl", "ستوب"},
    {"ar", "tp", "جني الأرباح"}, {"ar", "tp", "الهدف"}, {"ar", "tp", "هدف"}, {"ar", "tp", "الأهداف"},
    {"ar", "entry", "سعر الدخول"}, {"ar", "entry", "نقطة الدخول"}, {"ar", "entry", "الدخول"}, {"ar", "entry", "دخول"},

    // Persian: the Arabic هدف serves too
    {"fa", "sl", "حد ضرر"}, {"fa", "sl", "استاپ"},
    {"fa", "tp", "حد سود"}, {"fa", "tp", "تارگت"},
    {"fa", "entry", "نقطه ورود"}, {"fa", "entry", "ورود"},

    {"tr", "sl", "ZARAR DURDUR"}, {"tr", "sl", "ZARAR KES"},
    {"tr", "tp", "KÂR AL"}, {"tr", "tp", "KAR AL"}, {"tr", "tp", "HEDEF"}, {"tr", "tp", "HEDEFLER"},
    {"tr", "entry", "GİRİŞ"},

    {"es", "tp", "OBJETIVO"}, {"es", "tp", "OBJETIVOS"},
    {"es", "entry", "ENTRADA"},

    {"pt", "tp", "ALVO"}, {"pt", "tp", "ALVOS"},
    {"pt", "entry", "ENTRADA"},

    {"fr", "tp", "OBJECTIF"}, {"fr", "tp", "OBJECTIFS"},
    {"fr", "entry", "ENTRÉE"},

    {"de", "tp", "KURSZIEL"}, {"de", "tp", "ZIEL"}, {"de", "tp", "ZIELE"},
    {"de", "entry", "EINSTIEG"},

    {"it", "tp", "OBIETTIVO"}, {"it", "tp", "OBIETTIVI"},
    {"it", "entry", "INGRESSO"}, {"it", "entry", "ENTRATA"},

    {"id", "entry", "HARGA MASUK"},

    {"vi", "sl", "CẮT LỖ"}, {"vi", "sl", "DỪNG LỖ"},
    {"vi", "tp", "CHỐT LỜI"}, {"vi", "tp", "MỤC TIÊU"},
    {"vi", "entry", "ĐIỂM VÀO"}, {"vi", "entry", "GIÁ VÀO"},

    {"hi", "sl", "स्टॉप लॉस"}, {"hi", "sl", "स्टॉप"},
    {"hi", "tp", "टारगेट"}, {"hi", "tp", "लक्ष्य"},
    {"hi", "entry", "एंट्री"}, {"hi", "entry", "प्रवेश"},
};

// Instrument names. Those marked true are plain words as well and count only
// beside a side word of their own language.
constexpr InstrumentName NAMES[] = {
    {"ru", "ЗОЛОТО", "XAUUSD"}, {"ru", "НЕФТЬ", "USOIL"}, {"ru", "БРЕНТ", "UKOIL"},
    {"ru", "НАСДАК", "NAS100"}, {"ru", "ДАКС", "GER40"}, {"ru", "ДОУ ДЖОНС", "US30"},

    {"uk", "ЗОЛОТО", "XAUUSD"}, {"uk", "НАФТА", "USOIL"}, {"uk", "БРЕНТ", "UKOIL"},

    // Arabic: ذهب alone is also the verb "went"
    {"ar", "الذهب", "XAUUSD"}, {"ar", "ذهب", "XAUUSD", true}, {"ar", "النفط", "USOIL"}, {"ar", "نفط", "USOIL"},
    {"ar", "ناسداك", "NAS100"}, {"ar", "داو جونز", "US30"}, {"ar", "داكس", "GER40"},

    {"fa", "طلا", "XAUUSD"}, {"fa", "نفت", "USOIL"}, {"fa", "نزدک", "NAS100"},

    // Turkish: PETROL is an English word too
    {"tr", "ALTIN", "XAUUSD"}, {"tr", "PETROL", "USOIL", true},

    {"es", "ORO", "XAUUSD"}, {"es", "PETRÓLEO", "USOIL", true},

    {"pt", "OURO", "XAUUSD"}, {"pt", "PETRÓLEO", "USOIL", true},

    // French: OR is an English word too
    {"fr", "OR", "XAUUSD", true}, {"fr", "PÉTROLE", "USOIL", true},

    {"de", "ROHÖL", "USOIL"}, {"de", "ÖL", "USOIL", true},

    {"it", "ORO", "XAUUSD"}, {"it", "PETROLIO", "USOIL", true},

    {"id", "EMAS", "XAUUSD"}, {"id", "MINYAK", "USOIL", true},

    // Vietnamese: VÀNG is also yellow, DẦU any oil
    {"vi", "VÀNG", "XAUUSD", true}, {"vi", "DẦU", "USOIL", true},

    // Hindi: सोना is also to sleep, तेल any oil
    {"hi", "सोना", "XAUUSD", true}, {"hi", "कच्चा तेल", "USOIL"}, {"hi", "तेल", "USOIL", true},
};

constexpr char32_t DOTTED_I = U'\u0130';

}  // namespace

constinit const std::span<const SideWord> SIDE_WORDS{SIDES};
constinit const std::span<const LabelWord> LABEL_WORDS{LABELS};
constinit const std::span<const InstrumentName> INSTRUMENT_NAMES{NAMES};

namespace {

// One character of a table word as a pattern element.
std::u32string element(char32_t c, bool label) {
  if (c == U' ') return label ? expand_classes(R"(\s*+-?\s*+)") : expand_classes(R"(\s++)");
  if (c == DOTTED_I) return U"[I" + pattern_units(std::u32string_view(&c, 1)) + U"]";
  if (c < 128 && !((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z'))) return std::u32string{U'\\', c};
  return pattern_units(std::u32string_view(&c, 1));
}

}  // namespace

std::u32string whole_word_pattern(std::string_view word, bool label, std::u32string_view edge,
                                  std::u32string_view after) {
  const std::u32string text = utf8_to_u32(word);
  if (text.empty()) return {};
  // The test of the character before the word comes after its first
  // character: a pattern that starts with its characters lets the matcher
  // skip to the places where they stand.
  std::u32string out = element(text[0], label);
  out += U"(?<!";
  out += edge;
  out += U".)";
  for (std::size_t i = 1; i < text.size(); ++i) out += element(text[i], label);
  if (!after.empty()) return out + std::u32string(after);
  out += U"(?!";
  out += edge;
  out += U")";
  return out;
}

std::u32string folded(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    if (uni::is_space(c)) {
      if (out.empty() || out.back() != U' ') out += U' ';
    } else {
      out += c == DOTTED_I ? U'I' : c;
    }
  }
  return out;
}

namespace {

// The table words written in A-Z alone (İ read as I, as it may match one),
// by length. Every table word is matched whole, so in an ASCII text one can
// only stand where a run of letters A-Z equals it, or, for a word of several
// parts (KAR AL, which may be written KARAL), where a run begins with its
// first part. A word with another character can only stand in a text that
// has one too.
struct AsciiWords {
  static constexpr std::size_t LONGEST = 16;
  std::vector<std::u32string> whole[LONGEST + 1];
  std::vector<std::u32string> first_parts;
  // The first two letters of those words, the whole ones by length: most
  // runs of a post are passed over without a comparison.
  std::bitset<26 * 26> whole_starts[LONGEST + 1];
  std::bitset<26 * 26> part_starts;

  static int start_code(std::u32string_view w) { return static_cast<int>((w[0] - U'A') * 26 + (w[1] - U'A')); }

  // Every character outside ASCII that a table word holds, sorted. A word
  // is matched character for character (İ also as I, and a space as a
  // gap), so a text without any of them holds only the words in A-Z.
  std::vector<char32_t> other_chars;

  AsciiWords() {
    auto add = [&](std::string_view word) {
      std::u32string w = utf8_to_u32(word);
      for (char32_t c : w) {
        if (c >= 128) other_chars.push_back(c);
      }
      std::replace(w.begin(), w.end(), DOTTED_I, U'I');
      if (!std::all_of(w.begin(), w.end(), [](char32_t c) { return (c >= U'A' && c <= U'Z') || c == U' '; })) return;
      std::u32string part = w.substr(0, w.find(U' '));
      if (part.size() < 2) {
        part_starts.set();  // a one-letter first part: every run may hold it
        first_parts.push_back(std::move(part));
      } else if (part.size() == w.size() && w.size() <= LONGEST) {
        whole_starts[w.size()].set(start_code(w));
        whole[w.size()].push_back(std::move(w));
      } else {
        part_starts.set(start_code(part));
        first_parts.push_back(std::move(part));
      }
    };
    for (const SideWord& w : SIDE_WORDS) add(w.word);
    for (const LabelWord& w : LABEL_WORDS) add(w.word);
    for (const InstrumentName& n : INSTRUMENT_NAMES) add(n.name);
    std::sort(other_chars.begin(), other_chars.end());
    other_chars.erase(std::unique(other_chars.begin(), other_chars.end()), other_chars.end());
  }

  [[nodiscard]] bool in_some_word(char32_t c) const {
    return std::binary_search(other_chars.begin(), other_chars.end(), c);
  }

  [[nodiscard]] bool may_be(std::u32string_view run) const {
    if (run.size() < 2) return part_starts.all() && std::any_of(first_parts.begin(), first_parts.end(), [&](const auto& p) {
                                 return run.starts_with(p);
                               });
    const int code = start_code(run);
    if (run.size() <= LONGEST && whole_starts[run.size()].test(code)) {
      for (const std::u32string& w : whole[run.size()]) {
        if (w == run) return true;
      }
    }
    if (!part_starts.test(code)) return false;
    return std::any_of(first_parts.begin(), first_parts.end(),
                       [&](const std::u32string& part) { return run.starts_with(part); });
  }
};

}  // namespace

bool may_hold_words(std::u32string_view upper) {
  static const AsciiWords words;
  std::size_t start = 0;  // of the current run of letters A-Z
  for (std::size_t i = 0; i <= upper.size(); ++i) {
    const char32_t c = i < upper.size() ? upper[i] : U' ';
    if (c >= 128 && words.in_some_word(c)) return true;
    if (c >= U'A' && c <= U'Z') continue;
    if (i > start && words.may_be(upper.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

std::vector<std::string_view> languages_of_side_word(std::u32string_view word) {
  // Asked once per message with a side: the table's words are converted once.
  static const std::vector<std::pair<std::u32string, std::string_view>> words = [] {
    std::vector<std::pair<std::u32string, std::string_view>> out;
    for (const SideWord& w : SIDE_WORDS) out.emplace_back(folded(utf8_to_u32(w.word)), w.language);
    return out;
  }();
  std::vector<std::string_view> out;
  for (const auto& [w, language] : words) {
    if (w == word) out.push_back(language);
  }
  return out;
}

}  // namespace ryx::lang
