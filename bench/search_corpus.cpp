// The generator of the search benchmark's articles: its own random numbers (splitmix64) and
// samplers, so no library's distribution changes the corpus.
#include "bench/search_corpus.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

// Builds repeatable Russian and English text from a seed: HTML articles, their tags, and search
// queries cut off as if still being typed. The constructor fills two vocabularies of common words
// and inflected stems with a cumulative frequency table; the const methods then only read them and
// can be called in any order. Each article, tag list and query run starts a random state of its
// own from the seed, so making one doesn't shift another. Within a run the state passes by
// reference through the samplers and every draw advances it, so adding, removing or reordering a
// draw changes all the text that follows.
std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// The remainder gives 0 to n - 1. n must not be 0, since that would divide by zero.
std::size_t Below(std::uint64_t& state, std::size_t n) { return Next(state) % n; }
// The top 53 bits fill a double's precision exactly, so the result lies in [0, 1) and never rounds
// up to 1.
double Unit(std::uint64_t& state) { return static_cast<double>(Next(state) >> 11) * 0x1.0p-53; }

// The order of entries counts as well as their content: draws pick by index and by array size, so
// an insertion or a swap changes the corpus of every seed.
const std::array<const char*, 40> kRussianSyllables = {
    "ка", "ро",  "ва",  "ни",  "то",  "ли",  "ме",  "да", "пу", "зо", "гре", "стра", "бо", "жи",
    "ку", "сле", "ми",  "пе",  "ре",  "ло",  "на",  "со", "ти", "го", "вы",  "де",   "ха", "чу",
    "ша", "про", "кон", "сер", "дол", "мар", "тин", "гу", "фе", "лю", "ры",  "шко"};
const std::array<const char*, 36> kEnglishSyllables = {
    "ca",  "ser", "qu",  "in",  "thr", "buf", "sock", "par", "str", "blo", "mu",  "ten",
    "ro",  "lin", "ker", "pro", "con", "dat", "mer",  "sor", "tra", "vi",  "com", "pil",
    "sta", "hea", "gra", "lo",  "net", "mo",  "ge",   "fi",  "cha", "pa",  "re",  "ti"};
const std::array<const char*, 40> kRussianCommon = {
    "и",     "в",     "не",     "на",   "что", "с",   "по",    "это",   "как",  "для",
    "из",    "к",     "а",      "но",   "то",  "мы",  "при",   "же",    "от",   "за",
    "о",     "так",   "все",    "его",  "или", "у",   "бы",    "до",    "уже",  "если",
    "можно", "когда", "только", "есть", "нет", "где", "будет", "очень", "даже", "там"};
const std::array<const char*, 30> kEnglishCommon = {
    "the",  "of", "and", "to",    "in",  "is",  "for", "it",  "that", "with",
    "on",   "as", "be",  "this",  "by",  "are", "we",  "an",  "not",  "or",
    "from", "at", "can", "which", "you", "all", "but", "has", "one",  "when"};
// Real words of a programming blog, among the frequent stems.
const std::array<const char*, 24> kRussianTerms = {
    "кэширован",      "сервер",    "запрос",   "индекс",     "баз",       "данн",
    "поток",          "памят",     "функци",   "алгоритм",   "сортировк", "очеред",
    "транзакци",      "блокировк", "структур", "массив",     "строк",     "поиск",
    "производительн", "тест",      "ошибк",    "конфигурац", "соединен",  "ответ"};
const std::array<const char*, 20> kEnglishTerms = {
    "cach",    "server", "queri",   "index",     "thread", "goroutin",  "channel",
    "mutex",   "buffer", "socket",  "pars",      "stream", "block",     "memori",
    "schedul", "compil", "pointer", "benchmark", "latenc", "throughput"};

// Paradigms: the endings a stem takes. Russian: feminine and masculine nouns,
// verbal nouns, adjectives, verbs; English: nouns and verbs.
const std::vector<std::vector<std::string>> kRussianEndings = {
    {"а", "ы", "е", "у", "ой", "ам", "ами", "ах"},
    {"", "а", "у", "ом", "е", "ы", "ов", "ам", "ами", "ах"},
    {"ие", "ия", "ию", "ием", "ии", "ий", "иями"},
    {"ый", "ого", "ому", "ым", "ом", "ая", "ой", "ую", "ое", "ые", "ых", "ыми"},
    {"ать", "ает", "ают", "ал", "ала", "али", "аем", "ающий"}};
// A stem's paradigm is drawn at random rather than matched to its spelling, so "cach" may become
// "caching" from the third row or "cachly" from the last.
const std::vector<std::vector<std::string>> kEnglishEndings = {
    {"", "s", "'s"},
    {"", "s", "ed", "ing", "er", "ers"},
    {"e", "es", "ed", "ing", "ion", "ions"},
    {"y", "ies", "ied", "ying"},
    {"", "ly", "ness", "ity"}};

// Works on UTF-8 bytes without a locale. A first letter outside a-z and а-я, such as ё or a digit,
// comes back unchanged.
std::string Capitalised(std::string word) {
  if (word.empty()) return word;
  const auto c = static_cast<unsigned char>(word[0]);
  if (c >= 'a' && c <= 'z') {
    word[0] = static_cast<char>(c - 'a' + 'A');
  } else if (c == 0xD0 && word.size() > 1) {
    const auto d = static_cast<unsigned char>(word[1]);
    // Capitals А to П share the lead byte D0 and sit 0x20 lower: а is D0 B0, А is D0 90.
    if (d >= 0xB0 && d <= 0xBF) word[1] = static_cast<char>(d - 0x20);  // а..п
  } else if (c == 0xD1 && word.size() > 1) {
    const auto d = static_cast<unsigned char>(word[1]);
    if (d >= 0x80 && d <= 0x8F) {  // р..я
      // р to я have the lead byte D1 but their capitals have D0, so both bytes change: р, D1 80,
      // becomes Р, D0 A0.
      word[0] = static_cast<char>(0xD0);
      word[1] = static_cast<char>(d + 0x20);
    }
  }
  return word;
}

// Joins one to three syllables. Nothing rejects a repeat, so the same stem can occur at several
// ranks with different paradigms.
template <std::size_t N>
std::string MadeStem(const std::array<const char*, N>& syllables, std::uint64_t& state) {
  std::string stem;
  const std::size_t count = 1 + Below(state, 3);
  for (std::size_t i = 0; i < count; ++i) stem += syllables[Below(state, N)];
  return stem;
}

}  // namespace

Corpus::Corpus(std::uint64_t seed, std::size_t bodyBytes) : seed_(seed), bodyBytes_(bodyBytes) {
  std::uint64_t state = seed ^ 0x5EA2C4;
  // Both calls of this lambda share one state, so the English vocabulary depends on how many draws
  // the Russian one took.
  auto fill = [&](Language& language, const auto& syllables, const auto& common, const auto& terms,
                  const std::vector<std::vector<std::string>>& endings, std::size_t count) {
    language.endings = endings;
    for (const char* word : common) language.common.emplace_back(word);
    // The real terms go in first because a stem's position is its frequency rank; they come right
    // after the common words.
    for (const char* term : terms) {
      language.stems.emplace_back(term);
      // stems and paradigm grow together and are read with the same index, so each stem needs
      // exactly one entry here.
      language.paradigm.push_back(static_cast<std::uint8_t>(Below(state, endings.size())));
    }
    // count includes the terms: 24000 Russian stems are 24 terms and 23976 made ones.
    while (language.stems.size() < count) {
      language.stems.push_back(MadeStem(syllables, state));
      language.paradigm.push_back(static_cast<std::uint8_t>(Below(state, endings.size())));
    }
    const std::size_t total = language.common.size() + language.stems.size();
    double sum = 0;
    for (std::size_t rank = 0; rank < total; ++rank) {
      // The offset 2.7 flattens the head of the curve: rank 0 weighs 1/2.7, about 0.37, and rank 1
      // weighs 1/3.7, about 0.27.
      sum += 1.0 / std::pow(static_cast<double>(rank) + 2.7, 1.0);
      language.cumulative.push_back(sum);
    }
    // Scaling makes the last entry exactly 1, above any value Unit returns, so the search in
    // WordOf finds a rank.
    for (double& c : language.cumulative) c /= sum;
  };
  fill(russian_, kRussianSyllables, kRussianCommon, kRussianTerms, kRussianEndings, 24000);
  fill(english_, kEnglishSyllables, kEnglishCommon, kEnglishTerms, kEnglishEndings, 12000);
  const std::array<std::pair<const char*, const char*>, 12> tags = {
      {{"Go", "go"},
       {"PHP", "php"},
       {"MySQL", "mysql"},
       {"Алгоритмы", "algorithms"},
       {"Базы данных", "databases"},
       {"Производительность", "performance"},
       {"Linux", "linux"},
       {"Сети", "networking"},
       {"Тестирование", "testing"},
       {"Конкурентность", "concurrency"},
       {"Кэширование", "caching"},
       {"Инструменты", "tools"}}};
  // Ids are the position plus one; Article relies on this when it looks up a name at tag - 1.
  for (std::size_t i = 0; i < tags.size(); ++i)
    tags_.push_back({static_cast<std::int64_t>(i + 1), tags[i].first, tags[i].second});
}

// Inverts the cumulative table: the first entry not below u is the rank, so a word is picked in
// proportion to its weight. Ranks below the number of common words return one as it stands; later
// ranks are stems and take a random ending. Russian rank 45, after 40 common words, is stem 5,
// "данн".
std::string Corpus::WordOf(const Language& language, std::uint64_t& state) const {
  const double u = Unit(state);
  const auto rank = static_cast<std::size_t>(
      std::lower_bound(language.cumulative.begin(), language.cumulative.end(), u) -
      language.cumulative.begin());
  if (rank < language.common.size()) return language.common[rank];
  const std::size_t stem = std::min(rank - language.common.size(), language.stems.size() - 1);
  const auto& endings = language.endings[language.paradigm[stem]];
  return language.stems[stem] + endings[Below(state, endings.size())];
}

// Returns no closing punctuation; callers add what their markup needs.
std::string Corpus::Sentence(bool russian, std::uint64_t& state, std::size_t words) const {
  std::string sentence;
  for (std::size_t i = 0; i < words; ++i) {
    // A Russian text borrows English terms now and then.
    const bool english = !russian || Below(state, 100) < 12;
    std::string word = WordOf(english ? english_ : russian_, state);
    if (i == 0) word = Capitalised(word);
    if (i > 0) sentence += Below(state, 9) == 0 ? ", " : " ";
    sentence += word;
  }
  return sentence;
}

models::SearchArticle Corpus::Article(std::int64_t n) const {
  // The state depends only on the seed and n, so an article can be made alone, without those
  // before it.
  std::uint64_t state = seed_ * 0x100000001B3ull + static_cast<std::uint64_t>(n);
  const bool russian = Below(state, 10) < 7;
  models::SearchArticle article;
  article.ID = n;
  article.URL = "search-" + std::to_string(n);
  // One article every two hours from the start of 2015, all distinct.
  const std::int64_t hours = 2 * n;
  const std::int64_t day = hours / 24, hour = hours % 24;
  const int year = 2015 + static_cast<int>(day / 360);
  const int month = 1 + static_cast<int>(day % 360 / 30),
            dayOfMonth = 1 + static_cast<int>(day % 30);
  char time[32];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:00:00", year, month, dayOfMonth,
                static_cast<int>(hour));
  article.PublishTime = time;
  article.Title = Sentence(russian, state, 4 + Below(state, 6));
  article.PreviewText =
      models::NullString::Of(Sentence(russian, state, 15 + Below(state, 16)) + ".");
  // TagsOf runs on its own state, so this list equals what a separate call for n returns, and the
  // body's draws are untouched.
  for (std::int64_t tag : TagsOf(n)) {
    if (!article.Tags.empty()) article.Tags += ' ';
    article.Tags += tags_[static_cast<std::size_t>(tag - 1)].name;
  }

  std::string& html = article.Text;
  html.reserve(bodyBytes_ + 1024);
  // Blocks are added whole, so the body ends at the first one that reaches bodyBytes_ and usually
  // runs past it. With 0 it stays empty.
  while (html.size() < bodyBytes_) {
    // Headings, lists and code take one case in twelve each; the other nine are paragraphs.
    switch (Below(state, 12)) {
      case 0: html += "<h2>" + Sentence(russian, state, 3 + Below(state, 4)) + "</h2>\n"; break;
      case 1: {
        html += "<ul>\n";
        // The item count is drawn once, in the initialiser. In the condition it would be redrawn
        // on every pass.
        for (std::size_t i = 0, items = 2 + Below(state, 4); i < items; ++i)
          html += "<li>" + Sentence(russian, state, 4 + Below(state, 8)) + ";</li>\n";
        html += "</ul>\n";
        break;
      }
      case 2: {
        const std::string name = WordOf(english_, state) + "_" + WordOf(english_, state);
        html += "<pre><code>func " + name + "(ctx context.Context) error {\n  return " +
                WordOf(english_, state) + "(&amp;" + WordOf(english_, state) +
                ")\n}</code></pre>\n";
        break;
      }
      default: {
        html += "<p>";
        for (std::size_t s = 0, sentences = 2 + Below(state, 5); s < sentences; ++s) {
          if (s > 0) html += ' ';
          html += Sentence(russian, state, 6 + Below(state, 14));
          // Three sentences in ten get a tail of code, link or quoted or strong text, placed
          // before the full stop.
          switch (Below(state, 10)) {
            case 0: html += " &mdash; <code>" + WordOf(english_, state) + "()</code>"; break;
            case 1:
              html += " <a href=\"/article/search-" + std::to_string(1 + Below(state, 1000)) +
                      "\">" + WordOf(russian ? russian_ : english_, state) + "</a>";
              break;
            case 2:
              html += russian ? " &laquo;" + WordOf(russian_, state) + "&raquo;"
                              : " <strong>" + WordOf(english_, state) + "</strong>";
              break;
            default: break;
          }
          html += '.';
        }
        html += "</p>\n";
      }
    }
  }
  return article;
}

std::vector<std::int64_t> Corpus::TagsOf(std::int64_t n) const {
  std::uint64_t state = seed_ * 0x9E3779B1ull + static_cast<std::uint64_t>(n) * 7919;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0, count = 1 + Below(state, 3); i < count; ++i) {
    const auto id = static_cast<std::int64_t>(1 + Below(state, tags_.size()));
    // A repeated id is dropped, not redrawn, so draws 3, 5, 3 give two tags. The first is always
    // kept, so the list is never empty.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// count only ends the loop, so a shorter run with the same seed is a prefix of a longer one.
std::vector<std::string> Corpus::Queries(std::size_t count) const {
  std::uint64_t state = seed_ ^ 0x9E57;
  std::vector<std::string> queries;
  // Words of middling frequency: from the tech terms down to rank 3,000.
  auto pick = [&](const Language& language) {
    // Drawn evenly from the first 3000 stems, not by weight, and common words are left out.
    const std::size_t stem = Below(state, std::min<std::size_t>(3000, language.stems.size()));
    const auto& endings = language.endings[language.paradigm[stem]];
    return language.stems[stem] + endings[Below(state, endings.size())];
  };
  while (queries.size() < count) {
    const bool russian = Below(state, 10) < 7;
    const Language& language = russian ? russian_ : english_;
    const std::size_t words = 1 + Below(state, 3);
    std::string query;
    for (std::size_t i = 0; i < words; ++i) {
      std::string word = pick(language);
      if (i + 1 == words) {
        // Typing: 2 to 6 letters of the last word (two bytes per Russian letter).
        const std::size_t letters = 2 + Below(state, 5);
        const std::size_t bytes = letters * (russian ? 2 : 1);
        // Cutting at a multiple of two bytes keeps Russian letters whole: three letters of
        // "сервера" are 6 of its 14 bytes, "сер". A word no longer than the cut stays complete.
        if (bytes < word.size()) word.resize(bytes);
      }
      if (!query.empty()) query += ' ';
      query += word;
    }
    queries.push_back(std::move(query));
  }
  return queries;
}

}  // namespace bench
