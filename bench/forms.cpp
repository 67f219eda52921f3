// What every administration form request pays before its own work: a fresh validator
// and Russian translator, the check of a full article form and its messages. Measured
// for a form that passes and for one where every checked field fails; beside it, binding
// a form body and the edit page's "action" lookup in a body at the size limit.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/helpers/trans/trans.hpp"
#include "internal/helpers/validate/validate.hpp"
#include "internal/models/article_form.hpp"
#include "lib/form/bind.hpp"
#include "lib/http/testing.hpp"

namespace {

models::ArticleForm FullArticle() {
  models::ArticleForm f;
  f.Title = "Пул соединений к MariaDB без блокировок";
  f.Image = "https://cdn.example.com/images/pul-soedinenij.jpg";
  f.URL = "pul-soedinenij-k-mariadb";
  f.Text = std::string(12 * 1024, 'x');
  f.PreviewText = "Как держать соединения открытыми и не блокировать обработчики запросов.";
  f.MetaKeywords = "mariadb, пул соединений, c++";
  f.MetaDescription = "Пул соединений к MariaDB: устройство, тайм-ауты и обрыв связи.";
  f.IsActive = true;
  f.PublishTime = "2024-03-05";
  f.Tags = {"1", "3", "5"};
  return f;
}

models::ArticleForm FailingArticle() {
  models::ArticleForm f;
  f.Image = "images/a.png";
  f.PreviewText = std::string(300, 'p');
  f.MetaKeywords = std::string(600, 'k');
  f.MetaDescription = std::string(300, 'd');
  return f;
}

void Check(benchmark::State& state, const models::ArticleForm& article) {
  for (auto _ : state) {
    validate::Validator v;
    auto translator = helpers::GetDefaultTranslator(v);
    if (!translator) {
      state.SkipWithError(translator.error().Message().c_str());
      return;
    }
    models::ValidateErrors errors;
    validate::FieldErrors failures = v.Struct(article);
    if (!failures.empty()) errors = helpers::FormatValidateErrors(failures, *translator);
    benchmark::DoNotOptimize(errors);
  }
}

void BM_AcceptedArticleForm(benchmark::State& state) { Check(state, FullArticle()); }
void BM_RefusedArticleForm(benchmark::State& state) { Check(state, FailingArticle()); }

// Binding the URL-encoded body of a full article form, for scale.
void BM_BindArticleForm(benchmark::State& state) {
  const std::string body =
      "title=%D0%9F%D1%83%D0%BB+%D1%81%D0%BE%D0%B5%D0%B4%D0%B8%D0%BD%D0%B5%D0%BD%D0%B8%D0%B9"
      "&image=https%3A%2F%2Fcdn.example.com%2Fimages%2Fa.jpg&url=pul-soedinenij&text=" +
      std::string(12 * 1024, 'x') +
      "&preview_text=short&meta_keywords=mariadb&meta_description=pool&is_active=on"
      "&publish_time=2024-03-05&tag=1&tag=3&tag=5";
  for (auto _ : state) {
    models::ArticleForm form;
    auto bound = form::Bind("application/x-www-form-urlencoded", body, form);
    benchmark::DoNotOptimize(bound);
    benchmark::DoNotOptimize(form);
  }
}

// "action" read after a save from a body near the 4 MiB limit.
void LookUpAction(benchmark::State& state, std::string_view contentType, const std::string& body) {
  http::testing::FakeExchange ex(http::Method::Post, "/admin/article/edit/1",
                                 {{"Content-Type", std::string(contentType)}}, body);
  for (auto _ : state) {
    std::string action = ex.Context().FormValue("action", "save");
    benchmark::DoNotOptimize(action);
  }
}

// The article text is Cyrillic as a browser posts it (every byte escaped); the whole body
// is checked for broken escapes, as such a body holds no values.
void BM_ActionLookupUrlEncoded(benchmark::State& state) {
  std::string body = "title=x&url=y&text=";
  while (body.size() < 4 * 1024 * 1024 - 64) body += "%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82+";
  body += "&publish_time=2024-03-05&tag=1&action=apply";
  LookUpAction(state, "application/x-www-form-urlencoded", body);
}

void BM_ActionLookupMultipart(benchmark::State& state) {
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n";
  while (body.size() < 4 * 1024 * 1024 - 200) body += "привет мир\r\n";
  body += "\r\n--b\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\napply\r\n--b--\r\n";
  LookUpAction(state, "multipart/form-data; boundary=b", body);
}

BENCHMARK(BM_AcceptedArticleForm);
BENCHMARK(BM_RefusedArticleForm);
BENCHMARK(BM_BindArticleForm);
BENCHMARK(BM_ActionLookupUrlEncoded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActionLookupMultipart)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
