// The article administration pages: the list, the add and edit form, the delete confirmation.
#include "internal/services/handler/admin/article.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/helpers/datetime.hpp"
#include "internal/mapper/article.hpp"
#include "internal/mapper/tag.hpp"
#include "internal/mapper/view.hpp"
#include "internal/models/article.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag.hpp"
#include "internal/models/validate_errors.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "lib/sql/transaction.hpp"

namespace handler::admin {
namespace {

using TagIDs = std::vector<std::int64_t>;

constexpr std::string_view kSection = "article";
constexpr std::string_view kArticleList = "/admin";
constexpr std::string_view kURLKey = "ArticleForm.URL";
constexpr std::string_view kURLTaken = "Статья с данным URL уже существует";
constexpr std::string_view kDateKey = "ArticleForm.PublishTime";
constexpr std::string_view kDateUnreadable =
    "Дата публикации должна быть датой в формате ГГГГ-ММ-ДД";

// Every article with its state, which the list shows beside the date.
error::Result<view::Value> ArticleList(const std::vector<models::Article>& articles) {
  auto dtos = mapper::ConvertArticleModelsToDTO(articles);
  if (!dtos) return error::Fail(std::move(dtos.error()));
  view::List list;
  list.reserve(dtos->size());
  for (std::size_t i = 0; i < dtos->size(); ++i) {
    view::Map article = *mapper::ConvertArticleDTOToView((*dtos)[i]).AsMap();
    article.emplace("IsActive", articles[i].IsActive);
    list.emplace_back(std::move(article));
  }
  return list;
}

view::ViewData FormPage(const models::ArticleForm& form, const models::ValidateErrors& errors,
                        const std::vector<models::Tag>& tags, std::string_view title,
                        bool showApply) {
  return view::MakeViewData({
      {"form", mapper::ConvertArticleFormToView(form)},
      {"errors", mapper::ConvertValidateErrorsToView(errors)},
      {"tags", mapper::ConvertTagDTOsToView(mapper::ConvertTagModelsToDTO(tags))},
      {"section", kSection},
      {"title", title},
      {"show_apply", showApply},
  });
}

// The reader pages print every stored date, so only a real calendar day
// (YYYY-MM-DD, or a full stored date-time) within the range the database keeps
// may be written; the date input of the form always sends YYYY-MM-DD.
bool IsStorableDate(const std::string& text) {
  auto parsed = helpers::ParseDateTime(text.size() == 10 ? text + " 00:00:00" : text);
  return parsed && parsed->Year >= 1000;
}

// The checks of a bound form that need no rule: the date, and the address,
// which must not belong to another article (`ownID`: the edited one; 0 when adding).
void CheckArticle(const http::RequestContext& ctx, const interfaces::IArticleRepository& articles,
                  const models::ArticleForm& form, std::int64_t ownID,
                  models::ValidateErrors& errors) {
  if (!errors.contains(std::string(kDateKey)) && !IsStorableDate(form.PublishTime)) {
    errors[std::string(kDateKey)] = kDateUnreadable;
  }
  // A failed lookup counts as a free address; the write reports its own failure.
  auto owner = articles.GetByURL(ctx, form.URL);
  if (owner && owner->ID != ownID) errors[std::string(kURLKey)] = kURLTaken;
}

// The posted tag values as ids, in posted order, each also marked as chosen.
// The first value that is not a decimal 64-bit integer fails the request.
error::Result<TagIDs> ReadChosenTags(models::ArticleForm& form) {
  TagIDs ids;
  ids.reserve(form.Tags.size());
  for (const auto& text : form.Tags) {
    auto id = ParseID(text);
    if (!id) return error::Fail("tag: " + id.error().Message());
    ids.push_back(*id);
    form.ActiveTags[*id] = true;
  }
  return ids;
}

// Each id once, at its first position: a link is stored once however often
// its checkbox value was posted.
TagIDs FirstOccurrences(const TagIDs& ids) {
  TagIDs unique;
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  return unique;
}

// Links the chosen tags that were not linked and unlinks those no longer
// chosen; additions first, and an empty list makes no call.
error::Result<void> ChangeLinks(const context::Context& ctx,
                                const interfaces::IArticleTagRepository& links, std::int64_t id,
                                const std::vector<models::Tag>& linked,
                                const models::ArticleForm& form, const TagIDs& chosen) {
  std::set<std::int64_t> old;
  for (const auto& tag : linked) old.insert(tag.ID);
  TagIDs toDelete;
  for (const auto& tag : linked) {
    if (!form.ActiveTags.contains(tag.ID)) toDelete.push_back(tag.ID);
  }
  TagIDs toAdd;
  for (auto tagID : FirstOccurrences(chosen)) {
    if (!old.contains(tagID)) toAdd.push_back(tagID);
  }
  if (!toAdd.empty()) {
    if (auto added = links.Add(ctx, id, toAdd); !added) return added;
  }
  if (!toDelete.empty()) return links.Delete(ctx, id, toDelete);
  return {};
}

// The outcome of a write the form was accepted for: saved, or refused because
// another article got the address between the check and the write.
enum class Saved { Yes, AddressTaken };

template <class T>
error::Result<Saved> SaveOutcome(const error::Result<T>& written) {
  if (written) return Saved::Yes;
  if (IsDuplicateKey(written.error())) return Saved::AddressTaken;
  return error::Fail(written.error());
}

}  // namespace

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();
    auto articles = sp->GetArticleRepository()->GetAll(ctx);
    if (!articles) return error::Fail(std::move(articles.error()));
    auto list = ArticleList(*articles);
    if (!list) return error::Fail(std::move(list.error()));
    auto data = view::MakeViewData({{"articles", std::move(*list)}, {"section", kSection}});
    return ctx.Render("admin/article", data, kAdminLayout);
  };
}

http::Handler AddArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();

    auto checker = FormChecker::Make();
    if (!checker) return error::Fail(std::move(checker.error()));
    models::ValidateErrors errors;
    models::ArticleForm form;

    auto tags = sp->GetTagRepository()->GetAll(ctx);
    if (!tags) return error::Fail(std::move(tags.error()));

    if (ctx.GetMethod() == http::Method::Post) {
      auto checked = checker->BindAndValidate(ctx, form);
      if (!checked) return error::Fail(std::move(checked.error()));
      errors = std::move(*checked);
      const auto& articles = *sp->GetArticleRepository();
      CheckArticle(ctx, articles, form, 0, errors);
      auto chosen = ReadChosenTags(form);
      if (!chosen) return error::Fail(std::move(chosen.error()));

      if (errors.empty()) {
        // The article and its links are stored together or not at all.
        sql::Transaction transaction(ctx);
        auto id = articles.Add(transaction, mapper::ConvertArticleFormToModel(form));
        auto saved = SaveOutcome(id);
        if (!saved) return error::Fail(std::move(saved.error()));
        if (*saved == Saved::Yes) {
          if (!chosen->empty()) {
            auto linked =
                sp->GetArticleTagRepository()->Add(transaction, *id, FirstOccurrences(*chosen));
            if (!linked) return error::Fail(std::move(linked.error()));
          }
          if (auto committed = transaction.Commit(); !committed) return committed;
          sp->GetCacheService()->FlushAll();
          return ctx.Redirect(kArticleList);
        }
        errors[std::string(kURLKey)] = kURLTaken;
      }
    }
    return ctx.Render("admin/article_edit",
                      FormPage(form, errors, *tags, "Добавление статьи", false), kAdminLayout);
  };
}

http::Handler EditArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();

    auto checker = FormChecker::Make();
    if (!checker) return error::Fail(std::move(checker.error()));
    models::ValidateErrors errors;

    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& articles = *sp->GetArticleRepository();
    auto stored = articles.GetByID(ctx, *id);
    if (!stored) {
      if (stored.error().IsNoRows()) return error::Fail(error::Error::NotFound());
      return error::Fail(std::move(stored.error()));
    }
    const auto& tagRepository = *sp->GetTagRepository();
    auto linked = tagRepository.GetByArticleID(ctx, *id);
    if (!linked) return error::Fail(std::move(linked.error()));
    auto tags = tagRepository.GetAll(ctx);
    if (!tags) return error::Fail(std::move(tags.error()));

    models::ArticleForm form;
    if (ctx.GetMethod() != http::Method::Post) {
      // GET, and any other method, shows the article as stored; only POST writes.
      auto storedForm = mapper::ConvertArticleModelToForm(*stored, *linked);
      if (!storedForm) return error::Fail(std::move(storedForm.error()));
      form = std::move(*storedForm);
    } else {
      // Only the route's id counts, whatever the body held.
      form.ID = *id;
      auto checked = checker->BindAndValidate(ctx, form);
      if (!checked) return error::Fail(std::move(checked.error()));
      errors = std::move(*checked);
      CheckArticle(ctx, articles, form, *id, errors);
      auto chosen = ReadChosenTags(form);
      if (!chosen) return error::Fail(std::move(chosen.error()));

      if (errors.empty()) {
        sql::Transaction transaction(ctx);
        auto article = mapper::ConvertArticleFormToModel(form);
        article.ID = *id;
        auto saved = SaveOutcome(articles.Update(transaction, std::move(article)));
        if (!saved) return error::Fail(std::move(saved.error()));
        if (*saved == Saved::Yes) {
          auto changed =
              ChangeLinks(transaction, *sp->GetArticleTagRepository(), *id, *linked, form, *chosen);
          if (!changed) return changed;
          if (auto committed = transaction.Commit(); !committed) return committed;
          sp->GetCacheService()->FlushAll();
          if (ctx.FormValue("action", "save") == "save") return ctx.Redirect(kArticleList);
        } else {
          errors[std::string(kURLKey)] = kURLTaken;
        }
      }
    }
    return ctx.Render("admin/article_edit",
                      FormPage(form, errors, *tags, "Редактирование статьи", true), kAdminLayout);
  };
}

http::Handler DeleteArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();

    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& articles = *sp->GetArticleRepository();
    // A missing article fails as is: the confirmation link came from the list.
    auto stored = articles.GetByID(ctx, *id);
    if (!stored) return error::Fail(std::move(stored.error()));

    if (ctx.GetMethod() == http::Method::Post) {
      // The links go first, then the article, in one transaction.
      sql::Transaction transaction(ctx);
      if (auto unlinked = sp->GetArticleTagRepository()->DeleteByArticleID(transaction, *id);
          !unlinked) {
        return unlinked;
      }
      if (auto deleted = articles.Delete(transaction, *id); !deleted) return deleted;
      if (auto committed = transaction.Commit(); !committed) return committed;
      sp->GetCacheService()->FlushAll();
      return ctx.Redirect(kArticleList);
    }
    auto data = view::MakeViewData({{"article", stored->Title}, {"section", kSection}});
    return ctx.Render("admin/article_delete", data, kAdminLayout);
  };
}

}  // namespace handler::admin
